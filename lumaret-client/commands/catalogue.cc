// "models", "install" and "uninstall": the AI helper's extension catalogue.
#include "lumaret-client/commands/catalogue.h"

#include <chrono>
#include <thread>

#include "lumaret-ai/protocol/extensions.h"
#include "lumaret-ai/protocol/installed.h"
#include "lumaret-ai/protocol/manifest.h"
#include "lumaret-client/cli.h"
#include "lumaret-client/helpers/ai.h"
#include "lumaret-client/json_out.h"
#include "lumaret-client/output.h"
#include "lumaret-client/progress.h"
#include "lumaret-client/usage.h"

namespace lumaret::client {
namespace {

namespace installed = ai::installed;

// `installed` is the helper's word: the files exist.
using Entry = ai::extensions::Extension;

Result<std::vector<Entry>> catalogue(Helper& helper) {
  auto words = ask(helper, "models");
  if (!words) return std::unexpected(words.error());
  if (words->size() != 1) return fail("unexpected reply from lumaret-ai-helper to models");
  return ai::extensions::parse((*words)[0]);
}

// Where an extension's files come from: "manifest" when the manifest has an
// entry for them (it replaces the built-in record) or must give one,
// "built-in" when this build's own addresses and digests are used.
std::string_view source(const Entry& entry, const ai::manifest::Manifest* manifest) {
  if (const auto* definition = ai::extensions::definition_of(entry.name); definition && manifest) {
    const bool listed = definition->file ? manifest->files.contains(definition->file->name)
                                         : manifest->packages.contains(definition->package);
    if (listed) return "manifest";
  }
  return ai::extensions::fetchable_by_build(entry.name) ? "built-in" : "manifest";
}

// The manifest in force, or its fault: a broken one is told, not hidden
// behind a normal table.
struct ManifestInForce {
  Result<ai::manifest::Manifest> loaded = ai::manifest::load();
  const ai::manifest::Manifest* get() const { return loaded ? &*loaded : nullptr; }
};

// A models directory that is a file, or lies under one, holds nothing.
Status check_models_dir() {
  const auto dir = ai::models_dir();
  std::error_code code;
  const auto status = std::filesystem::status(dir, code);
  if (code && code != std::errc::no_such_file_or_directory)
    return fail("models directory {}: {}", dir.string(), code.message());
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
    return fail("models directory {}: {}", dir.string(), std::make_error_code(std::errc::not_a_directory).message());
  return {};
}

// The helper only says that the files exist; the client hashes them, as the
// helper will before it uses them.
installed::Copy copy_of(const Entry& entry) {
  if (!entry.installed) return {};
  return installed::extension(entry.name);
}

bool usable(const installed::Copy& copy) {
  return copy.state == installed::State::verified || copy.state == installed::State::unpacked;
}

std::string_view installed_word(const installed::Copy& copy) {
  switch (copy.state) {
    case installed::State::verified:
    case installed::State::unpacked: return "yes";
    case installed::State::damaged: return "damaged";
    case installed::State::unverifiable: return "unverified";
    case installed::State::absent: break;
  }
  return "no";
}

std::string_view state_word(const installed::Copy& copy) {
  switch (copy.state) {
    case installed::State::verified: return "verified";
    case installed::State::unpacked: return "unpacked";
    case installed::State::damaged: return "damaged";
    case installed::State::unverifiable: return "unverifiable";
    case installed::State::absent: break;
  }
  return "absent";
}

// Why a copy in place is not used as it is; empty for one that is.
std::string copy_problem(const installed::Copy& copy) {
  if (copy.state == installed::State::damaged)
    return fmt::format("{} fails its digest: SHA-256 {}, expected {}", copy.path.string(), copy.found, copy.expected);
  if (copy.state == installed::State::unverifiable)
    return fmt::format("{} cannot be verified: {}", copy.path.string(), copy.reason);
  return {};
}

// One line per extension, the table's columns as fields.
Status write_models_json(const std::vector<Entry>& entries, const ai::manifest::Manifest* manifest) {
  for (const auto& entry : entries) {
    const auto copy = copy_of(entry);
    Json line{{"extension", entry.name},
              {"download_mib", entry.size_mb},
              {"installed", usable(copy)},
              {"state", state_word(copy)},
              {"removable", entry.removable},
              {"source", source(entry, manifest)}};
    if (copy.state == installed::State::damaged) {
      line["path"] = copy.path.string();
      line["sha256_expected"] = copy.expected;
      line["sha256_found"] = copy.found;
    }
    if (copy.state == installed::State::unverifiable) {
      line["path"] = copy.path.string();
      line["problem"] = copy.reason;
    }
    if (auto put = write_line(json_text(line)); !put) return put;
  }
  return {};
}

}  // namespace

static Status run_models(const Args& args) {
  if (auto dir = check_models_dir(); !dir) return dir;
  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  auto entries = catalogue(*helper);
  if (!entries) return std::unexpected(entries.error());
  const ManifestInForce in_force;
  if (args.has("json")) {
    if (auto put = write_models_json(*entries, in_force.get()); !put) return put;
    return in_force.loaded ? Status{} : fail(in_force.loaded.error());
  }
  say("{:<12} {:>9}  {:<10} {:<9}  {}\n", "extension", "download", "installed", "removable", "source");
  bool manifest = false;
  std::string problems;
  for (const auto& entry : *entries) {
    const std::string_view from = source(entry, in_force.get());
    manifest |= from == "manifest";
    const auto copy = copy_of(entry);
    say("{:<12} {:>5} MiB  {:<10} {:<9}  {}\n", entry.name, entry.size_mb, installed_word(copy),
        entry.removable ? "yes" : "no", from);
    if (copy.state == installed::State::damaged)
      problems += fmt::format("{}: {}; its next use downloads it again (lumaret install {})\n", entry.name,
                              copy_problem(copy), entry.name);
    else if (copy.state == installed::State::unverifiable)
      problems += fmt::format("{}: {}\n", entry.name, copy_problem(copy));
  }
  if (!problems.empty()) say("\n{}", problems);
  if (manifest)
    say("\nsource: built-in = this build knows where to download it and its digest; manifest = a\n"
        "manifest gives them, or must: this build does not know them (LUMARET_MODEL_MANIFEST or\n"
        "manifest.json in the models directory, docs/models.md), or the files are copied in by hand.\n");
  // The table holds what could be read; a manifest that cannot be is the fault.
  if (!in_force.loaded) return fail(in_force.loaded.error());
  return {};
}

std::string copy_note(const Error& error) {
  // The helper's reply for a failed download is "{file}: download".
  constexpr std::string_view kDownload = ": download";
  for (const std::string& message : error.chain()) {
    if (!message.ends_with(kDownload)) continue;
    const auto copy = installed::file(std::string_view(message).substr(0, message.size() - kDownload.size()));
    if (const std::string problem = copy_problem(copy); !problem.empty())
      return fmt::format("  the copy in place: {}\n", problem);
  }
  return {};
}

// The catalogue's entry of `name`. A name the catalogue does not have is a
// wrong command line: say which names it has.
Result<Entry> check_name(Helper& helper, const std::string& name) {
  auto entries = catalogue(helper);
  if (!entries) return std::unexpected(entries.error());
  std::string names;
  for (const auto& entry : *entries) {
    if (entry.name == name) return entry;
    names += (names.empty() ? "" : ", ") + entry.name;
  }
  return fail(usage_error(fmt::format("unknown extension `{}`; the extensions are {}", name, names)));
}

static Status run_install(const Args& args) {
  const std::string& name = args.positional[0];
  auto installer = start_ai();
  if (!installer) return std::unexpected(installer.error());
  if (auto known = check_name(*installer, name); !known) return std::unexpected(std::move(known.error()));
  catch_interrupts();
  // The installing helper answers nothing until the download is done, so a
  // second helper process measures the download the way the editor does.
  std::optional<Helper> watcher;
  Bar bar("installing " + name);
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  bool warned = false;
  installer->idle = [&]() -> Status {
    if (interrupts() > 0 && !warned) {
      warned = true;
      bar.finish();
      tell("a download cannot be stopped in order; Ctrl-C again to quit (its part file stays)");
    }
    if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(250)) return {};
    last = std::chrono::steady_clock::now();
    if (!watcher) {
      auto started = start_ai();
      if (!started) return {};  // no bar then; the install goes on
      watcher.emplace(std::move(*started));
    }
    auto words = ask(*watcher, "model-progress " + name);
    if (!words || words->size() != 2) return {};
    auto present = number((*words)[0]);
    auto total = number((*words)[1]);
    if (present && total && *total > 0) bar.update(*present, *total, "bytes");
    return {};
  };
  auto done = ask(*installer, "model-prepare " + name);
  installer->idle = nullptr;
  if (!done) {
    bar.finish();
    return std::unexpected(done.error());
  }
  bar.complete();
  say("{} is installed\n", name);
  return {};
}

static Status run_uninstall(const Args& args) {
  const std::string& name = args.positional[0];
  auto helper = start_ai();
  if (!helper) return std::unexpected(helper.error());
  auto entry = check_name(*helper, name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Asked even when nothing is installed: an interrupted install may have
  // left packages behind, which the helper removes too.
  if (auto done = ask(*helper, "model-remove " + name); !done) return std::unexpected(done.error());
  if (entry->installed) say("{} is removed\n", name);
  else say("{} is not installed; nothing to remove\n", name);
  return {};
}

Status require_installed(Helper& helper, std::initializer_list<std::string_view> names) {
  auto entries = catalogue(helper);
  if (!entries) return std::unexpected(entries.error());
  // Only what is not there at all: a copy in place that fails its digest is
  // downloaded again by its next use, as the models table says.
  std::vector<const Entry*> missing;
  for (const auto name : names)
    for (const auto& entry : *entries)
      if (entry.name == name && !entry.installed) missing.push_back(&entry);
  if (missing.empty()) return {};
  std::string list, commands, sizes;
  bool manifest = false;
  for (const Entry* entry : missing) {
    const bool first = entry == missing.front();
    list += fmt::format("{}{}", first ? "" : " and ", entry->name);
    commands += fmt::format("{}`lumaret install {}`", first ? "" : " and ", entry->name);
    sizes += fmt::format("{}{} MiB", first ? "" : " + ", entry->size_mb);
    manifest |= source(*entry, nullptr) == "manifest";
  }
  const bool one = missing.size() == 1;
  std::string text = fmt::format("the {} extension{} not installed; {} install{} ({})", list, one ? " is" : "s are",
                                 commands, one ? "s it" : " them", sizes);
  if (manifest)
    text += "; this build needs a manifest for it: LUMARET_MODEL_MANIFEST or manifest.json in the models directory "
            "(docs/models.md)";
  return fail("{}", text);
}

std::vector<Command> catalogue_commands() {
  return {
      {"models", "", "the extension catalogue: sizes, what is installed, what can be removed",
       "Installed files are hashed against their digests: `yes` is verified, `damaged` fails its digest\n"
       "(it is downloaded again at its next use), `unverified` has no digest to check it against\n"
       "(restore the manifest it came with); a line under the table says which file and why.",
       {{"json", "", "one JSON line per extension"}}, 0, 0, run_models},
      {"install", "EXTENSION", "download and install an extension, with a progress bar",
       "EXTENSION is a name of the catalogue (lumaret models). A second helper process polls the\n"
       "download's size while the first one installs, as the editor does.",
       {}, 1, 1, run_install},
      {"uninstall", "EXTENSION", "remove an extension (remove-hq, expand, expand-text)", "", {}, 1, 1, run_uninstall},
  };
}

}  // namespace lumaret::client
