#include "lumaret-ai/dtmodel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zip.h>

#include "lumaret-ai/download.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {
namespace {

spdlog::logger& logger() { return lumaret::log::get("lumaret_ai::dtmodel"); }

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// A member's whole uncompressed content. The size in the directory is only
// a hint: the buffer grows with what the decompressor really delivers.
Result<std::vector<std::uint8_t>> read_member(zip_t* archive, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return fail("{}", zip_strerror(archive));
  std::vector<std::uint8_t> content;
  zip_stat_t stat;
  if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
    content.reserve(std::min<zip_uint64_t>(stat.size, 256u << 20));
  constexpr std::size_t kChunk = 1 << 20;
  for (;;) {
    const std::size_t used = content.size();
    content.resize(used + kChunk);
    const zip_int64_t got = zip_fread(file.get(), content.data() + used, kChunk);
    if (got < 0) return fail("{}", zip_file_strerror(file.get()));
    content.resize(used + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return content;
}

Status read_members(zip_t* archive, std::optional<ModelConfig>& config,
                    std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& graphs) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The default flag guesses the encoding: UTF-8 when valid, else CP437.
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw_name) return fail("{}", zip_strerror(archive));
    const std::string_view name(raw_name);
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    const auto slash = name.rfind('/');
    const std::string_view file_name = slash == std::string_view::npos ? name : name.substr(slash + 1);

    auto content = read_member(archive, index);
    if (!content) return std::unexpected(content.error());
    if (file_name == "config.json") {
      auto parsed = parse_config(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
      if (!parsed) return std::unexpected(std::move(parsed.error()).context("parsing config.json"));
      config = std::move(*parsed);
    } else if (file_name.ends_with(".onnx")) {
      graphs.emplace_back(std::string(file_name.substr(0, file_name.size() - 5)), std::move(*content));
    } else {
      logger().debug("ignoring {} in package", name);
    }
  }
  return {};
}

}  // namespace

Result<DtModel> DtModel::open(const std::filesystem::path& path) {
  const std::string shown = path.string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_error().context(fmt::format("opening {}", shown)));

  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!archive) {
    ::close(fd);  // zip_fdopen owns the descriptor only on success
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error failure(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(failure).context("not a ZIP archive").context(fmt::format("reading {}", shown)));
  }

  std::optional<ModelConfig> config;
  DtModel model;
  if (auto read = read_members(archive.get(), config, model.graphs_); !read)
    return fail(std::move(read.error()).context(fmt::format("reading {}", shown)));
  if (!config) return fail(Error("package has no config.json").context(fmt::format("reading {}", shown)));
  model.config_ = std::move(*config);
  return model;
}

Result<std::span<const std::uint8_t>> DtModel::graph(std::string_view name) const {
  for (const auto& [graph_name, bytes] : graphs_)
    if (graph_name == name) return std::span<const std::uint8_t>(bytes);
  std::vector<std::string> quoted;
  for (const auto& entry : graphs_) quoted.push_back(fmt::format("\"{}\"", entry.first));
  return fail("package has no {}.onnx (graphs: [{}])", name, fmt::join(quoted, ", "));
}

Result<std::vector<std::uint8_t>> DtModel::release_graph(std::string_view name) {
  auto found = graph(name);
  if (!found) return std::unexpected(std::move(found.error()));
  for (auto& [graph_name, bytes] : graphs_)
    if (graph_name == name) return std::move(bytes);
  return fail("package has no {}.onnx", name);
}

}  // namespace lumaret::ai
