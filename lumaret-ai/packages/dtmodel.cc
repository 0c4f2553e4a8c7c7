#include "lumaret-ai/packages/dtmodel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lumaret-ai/store/download.h"
#include "lumaret-ai/packages/zip_library.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {
namespace {

spdlog::logger& logger() { return lumaret::log::get("lumaret_ai::dtmodel"); }

// Bounds on the sizes a package's directory may declare, far above the
// published packages: a graph is one protobuf message, which cannot pass
// 2 GiB; a config is a few hundred bytes; all members together 4 GiB.
constexpr zip_uint64_t kMaxGraphBytes = zip_uint64_t{2} << 30;
constexpr zip_uint64_t kMaxConfigBytes = 1 << 20;
constexpr zip_uint64_t kMaxPackageBytes = zip_uint64_t{4} << 30;
constexpr std::size_t kPiece = 1 << 20;

// Reads a member's whole uncompressed content into `content` (when given) or
// only through `scratch`, in bounded pieces. A kept member goes into one
// buffer of its declared size (at most `bound`), reserved once and never
// grown past it: a graph of hundreds of megabytes must not be copied into a
// doubled buffer on its last byte. A member that delivers more than it
// declares is refused; the byte that shows it is read into `scratch`.
Status read_member(zip_t* archive, zip_uint64_t index, std::string_view name, zip_uint64_t bound,
                   std::vector<std::uint8_t>* content, std::vector<std::uint8_t>& scratch) {
  const zip_uint64_t declared = declared_size(archive, index);
  if (declared > bound) return fail("`{}` declares {} bytes, over the bound of {}", name, declared, bound);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, index, 0), zip_fclose);
  if (!file) return fail("{}", zip_strerror(archive));
  if (content) {
    content->clear();
    content->reserve(static_cast<std::size_t>(declared));
  }
  zip_uint64_t total = 0;
  for (;;) {
    const bool past = total == declared;
    const auto piece =
        past ? std::size_t{1} : static_cast<std::size_t>(std::min<zip_uint64_t>(kPiece, declared - total));
    std::uint8_t* into = scratch.data();
    if (content && !past) {
      content->resize(static_cast<std::size_t>(total) + piece);
      into = content->data() + total;
    }
    const zip_int64_t got = zip_fread(file.get(), into, piece);
    if (got < 0) return fail("{}", zip_file_strerror(file.get()));
    if (got > 0 && past) return fail("`{}` holds more than the {} bytes it declares", name, declared);
    total += static_cast<zip_uint64_t>(got);
    if (content && !past) content->resize(static_cast<std::size_t>(total));
    if (got == 0) return {};
  }
}

Status read_members(zip_t* archive, std::optional<ModelConfig>& config,
                    std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& graphs) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (declared_total(archive, kMaxPackageBytes) > kMaxPackageBytes)
    return fail("the members declare over {} bytes, the bound for a package", kMaxPackageBytes);
  std::vector<std::uint8_t> scratch(kPiece);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The default flag guesses the encoding: UTF-8 when valid, else CP437.
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw_name) return fail("{}", zip_strerror(archive));
    const std::string_view name(raw_name);
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    const auto slash = name.rfind('/');
    const std::string_view file_name = slash == std::string_view::npos ? name : name.substr(slash + 1);

    const bool is_config = file_name == "config.json";
    const bool is_graph = !is_config && file_name.ends_with(".onnx");
    std::vector<std::uint8_t> content;
    // Ignored members are still read through, so a damaged one fails as before.
    if (auto read = read_member(archive, index, name,
                                is_config ? kMaxConfigBytes : is_graph ? kMaxGraphBytes : kMaxPackageBytes,
                                is_config || is_graph ? &content : nullptr, scratch);
        !read)
      return read;
    if (is_config) {
      auto parsed = parse_config(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
      if (!parsed) return std::unexpected(std::move(parsed.error()).context("parsing config.json"));
      config = std::move(*parsed);
    } else if (is_graph) {
      graphs.emplace_back(std::string(file_name.substr(0, file_name.size() - 5)), std::move(content));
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
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_fdopen(fd, ZIP_RDONLY, &code), zip_discard);
  if (!archive) {
    ::close(fd);  // zip_fdopen owns the descriptor only on success
    return fail(Error(open_error(code)).context("not a ZIP archive").context(fmt::format("reading {}", shown)));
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
