// The strict reader of a package's "config.json". nlohmann's DOM silently
// keeps the last of two equal keys, so the object is read through its SAX
// interface, and positions come from an iterator that counts what was read.
#include <array>
#include <cstddef>
#include <iterator>

#include <nlohmann/json.hpp>

#include "lumaret-ai/packages/dtmodel_config.h"
#include "lumaret-core/json_nul.h"

namespace lumaret::ai {
namespace {

using Json = nlohmann::json;

struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  std::size_t* count = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*count;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

enum class Kind { String, Boolean, Card };

struct Field {
  std::string_view key;
  Kind kind;
  bool required;
};

constexpr std::array<Field, 9> kConfigFields{{
    {"id", Kind::String, true},
    {"name", Kind::String, true},
    {"description", Kind::String, false},
    {"task", Kind::String, true},
    {"arch", Kind::String, true},
    {"backend", Kind::String, true},
    {"version", Kind::String, true},
    {"tiling", Kind::Boolean, false},
    {"model_card", Kind::Card, false},
}};

constexpr std::array<Field, 4> kCardFields{{
    {"author", Kind::String, false},
    {"license", Kind::String, false},
    {"source", Kind::String, false},
    {"training_data_license", Kind::String, false},
}};

std::string* card_string(ModelCard& card, std::size_t index) {
  std::array<std::string*, 4> slots{&card.author, &card.license, &card.source, &card.training_data_license};
  return slots[index];
}

std::string* config_string(ModelConfig& config, std::size_t index) {
  std::array<std::string*, 7> slots{&config.id,   &config.name,    &config.description, &config.task,
                                    &config.arch, &config.backend, &config.version};
  return index < slots.size() ? slots[index] : nullptr;
}

// Walks the events of one JSON value. Depth 1 is the config object, depth 2
// (inside "model_card") the card; everything under an unknown key is skipped.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  Reader(std::string_view text, const std::size_t& consumed) : text_(text), consumed_(consumed) {}

  ModelConfig config;
  std::optional<Error> error;  // the first fault found

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override {
    if (skip_ || depth_ == 0) return scalar("a boolean");
    const Field* field = current();
    if (!field) return true;
    if (field->kind != Kind::Boolean) return mistyped("a boolean");
    config.tiling = value;
    return true;
  }
  // The lexer has read one character past a number when it reports it.
  bool number_integer(number_integer_t) override { return scalar("a number", 1); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number", 1); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number", 1); }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool string(string_t& value) override {
    if (skip_ || depth_ == 0) return scalar("a string");
    const Field* field = current();
    if (!field) return true;
    if (field->kind != Kind::String) return mistyped("a string");
    std::string* slot = depth_ == 1 ? config_string(config, field_index_) : card_string(*config.model_card, field_index_);
    *slot = std::move(value);
    return true;
  }

  bool start_object(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (depth_ == 0) return depth_ = 1, true;
    const Field* field = current();
    if (!field) return skip_ = 1, true;
    if (field->kind != Kind::Card) return mistyped("an object");
    config.model_card.emplace();
    seen_card_ = {};
    depth_ = 2;
    return true;
  }
  bool end_object() override {
    if (skip_) return --skip_, true;
    if (depth_ == 2) {
      depth_ = 1;
      return true;
    }
    for (std::size_t i = 0; i < kConfigFields.size(); ++i)
      if (kConfigFields[i].required && !seen_config_[i])
        return fail_at(fmt::format("missing field `{}`", kConfigFields[i].key));
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (depth_ == 0) return fail_at("invalid type: an array, expected a config object");
    if (!current()) return skip_ = 1, true;
    return mistyped("an array");
  }
  bool end_array() override { return --skip_, true; }

  bool key(string_t& name) override {
    if (skip_) return true;
    const auto fields = depth_ == 1 ? std::span<const Field>(kConfigFields) : std::span<const Field>(kCardFields);
    const std::span<bool> seen = depth_ == 1 ? std::span<bool>(seen_config_) : std::span<bool>(seen_card_);
    key_known_ = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != name) continue;
      if (seen[i]) return fail_at(fmt::format("duplicate field `{}`", name));
      seen[i] = true;
      key_known_ = true;
      field_index_ = i;
    }
    // A value under an unknown key is skipped: the next scalar is consumed
    // by current() returning null, a container by skip_.
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& failure) override {
    std::string_view what = failure.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    error = Error(std::string(what));
    return false;
  }

 private:
  const Field* current() const {
    if (!key_known_) return nullptr;
    return depth_ == 1 ? &kConfigFields[field_index_] : &kCardFields[field_index_];
  }

  bool scalar(std::string_view found, std::size_t read_ahead = 0) {
    if (skip_) return true;
    if (depth_ == 0) return fail_at(fmt::format("invalid type: {}, expected a config object", found), read_ahead);
    const Field* field = current();
    if (!field) return true;
    if (field->kind == Kind::Card && found == "null") {
      config.model_card.reset();
      return true;
    }
    return mistyped(found, read_ahead);
  }

  bool mistyped(std::string_view found, std::size_t read_ahead = 0) {
    const Field* field = current();
    const char* wanted = field->kind == Kind::String    ? "a string"
                         : field->kind == Kind::Boolean ? "a boolean"
                                                        : "an object or null";
    return fail_at(fmt::format("invalid type for `{}`: {}, expected {}", field->key, found, wanted), read_ahead);
  }

  bool fail_at(std::string message, std::size_t read_ahead = 0) {
    std::size_t line = 1, column = 0;
    const std::size_t end = consumed_ > read_ahead ? consumed_ - read_ahead : 0;
    for (std::size_t i = 0; i < end && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    error = Error(fmt::format("{} at line {} column {}", message, line, column));
    return false;
  }

  std::string_view text_;
  const std::size_t& consumed_;
  int depth_ = 0;
  std::size_t skip_ = 0;
  bool key_known_ = false;
  std::size_t field_index_ = 0;
  std::array<bool, kConfigFields.size()> seen_config_{};
  std::array<bool, kCardFields.size()> seen_card_{};
};

}  // namespace

Result<ModelConfig> parse_config(std::string_view text) {
  std::size_t consumed = 0;
  Reader reader(text, consumed);
  CountingIterator first{text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), &consumed};
  const bool done = Json::sax_parse(first, last, &reader, Json::input_format_t::json, true);
  if (!done || reader.error) return fail(std::move(reader.error).value_or(Error("invalid config")));
  if (auto clean = no_nul_in_json(text); !clean) return std::unexpected(std::move(clean.error()));
  return std::move(reader.config);
}

}  // namespace lumaret::ai
