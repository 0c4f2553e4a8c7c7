#include "lumaret-ai/packages/dtmodel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <libdeflate.h>

#include "lumaret-ai/store/download.h"
#include "lumaret-ai/packages/parallel_inflate.h"
#include "lumaret-ai/packages/zip_library.h"
#include "lumaret-core/fd.h"
#include "lumaret-core/log.h"
#include "lumaret-core/platform/system.h"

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
// On two cores inflating side by side is a little slower than the single call.
constexpr unsigned kParallelCores = 3;

Error more_than_declared(std::string_view name, zip_uint64_t declared) {
  return Error(fmt::format("`{}` holds more than the {} bytes it declares", name, declared));
}

Error fewer_than_declared(std::string_view name, zip_uint64_t held, zip_uint64_t declared) {
  return Error(fmt::format("`{}` holds only {} of the {} bytes it declares", name, held, declared));
}

// Reads a member's whole uncompressed content into `content` (when given) or
// only through `scratch`, in bounded pieces. A kept member goes into one
// buffer of its declared size (at most `bound`), reserved once and never
// grown past it: a graph of hundreds of megabytes must not be copied into a
// doubled buffer on its last byte. A member that delivers more or less than
// it declares is refused; the byte that shows more is read into `scratch`.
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
    if (got > 0 && past) return fail(more_than_declared(name, declared));
    total += static_cast<zip_uint64_t>(got);
    if (content && !past) content->resize(static_cast<std::size_t>(total));
    if (got == 0) return total == declared ? Status{} : fail(fewer_than_declared(name, total, declared));
  }
}

// A compressed stream's buffer, mapped from the system rather than taken
// from malloc: glibc raises its mmap threshold to the size of a mapped chunk
// freed (up to 32 MiB), after which the runtime's allocations below that
// stay in its heap, some 100 MB more through the first session build.
class StreamBuffer {
 public:
  explicit StreamBuffer(std::size_t size) : size_(size) {
    void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start != MAP_FAILED) bytes_ = static_cast<std::uint8_t*>(start);
  }
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;
  ~StreamBuffer() { release(); }
  std::uint8_t* data() const { return bytes_; }
  void release() {
    if (bytes_) ::munmap(bytes_, size_);
    bytes_ = nullptr;
  }

 private:
  std::size_t size_;
  std::uint8_t* bytes_ = nullptr;
};

// Inflates a deflated member into `content` from its whole compressed stream,
// on several threads or in one call: libzip inflates in pieces at about half
// the single call's speed. Nothing when the member is not one for this
// (stored, encrypted, another method, or sizes that no deflated stream of it
// has); read_member then reads it.
// `archive_bytes` bounds the compressed buffer by what the file holds.
std::optional<Status> inflate_member(zip_t* archive, zip_uint64_t index, std::string_view name, zip_uint64_t bound,
                                     zip_uint64_t archive_bytes, std::vector<std::uint8_t>& content) {
  constexpr zip_uint64_t needed =
      ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
  zip_stat_t entry;
  if (zip_stat_index(archive, index, 0, &entry) != 0 || (entry.valid & needed) != needed) return std::nullopt;
  if (entry.comp_method != ZIP_CM_DEFLATE || entry.encryption_method != ZIP_EM_NONE) return std::nullopt;
  const zip_uint64_t declared = entry.size, compressed = entry.comp_size;
  // Deflated, no content takes more than an eighth over its own size (fixed
  // codes; stored blocks take less), and one byte inflates to at most 1032.
  if (declared > bound || compressed > archive_bytes || compressed > declared + declared / 8 + kPiece ||
      declared / 1032 > compressed)
    return std::nullopt;

  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED),
                                                           zip_fclose);
  if (!file) return fail("{}", zip_strerror(archive));
  // Freed as soon as it is inflated: the graph alone is what the package's
  // reader may hold.
  StreamBuffer stream(static_cast<std::size_t>(compressed));
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!stream.data() || !inflater) return fail("no memory to inflate `{}`", name);
  {
    // The graph's buffer takes as long to lay out (its pages are touched
    // once) as the stream takes to read: side by side they take half.
    std::jthread lay_out([&content, size = static_cast<std::size_t>(declared)] {
      content.clear();
      content.reserve(size);
      content.resize(size);
    });
    const zip_int64_t got = zip_fread(file.get(), stream.data(), compressed);
    if (got < 0) return fail("{}", zip_file_strerror(file.get()));
    if (static_cast<zip_uint64_t>(got) != compressed)
      return fail("`{}` holds only {} of its {} compressed bytes", name, got, compressed);
  }
  file.reset();
  const std::span<const std::uint8_t> raw(stream.data(), static_cast<std::size_t>(compressed));
  // On enough cores a stream of weights, which hardly compress, inflates side
  // by side, some four times faster on fifteen. One that inflates to many
  // times its size is quick in the single call, and side by side would hold
  // many pieces of its output at once. Anything amiss there is left to the
  // single call below, which then names the fault.
  static const unsigned threads = core::platform::physical_cores();
  if (threads >= kParallelCores && declared <= 2 * compressed && inflate_in_parallel(raw, content, threads) &&
      crc32_in_parallel(content, threads) == entry.crc)
    return Status{};
  std::size_t produced = 0;
  const libdeflate_result result =
      libdeflate_deflate_decompress(inflater.get(), raw.data(), raw.size(), content.data(), content.size(), &produced);
  stream.release();
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return fail(more_than_declared(name, declared));
  if (result != LIBDEFLATE_SUCCESS) return fail("`{}` is damaged: its compressed data is invalid", name);
  if (produced != declared) return fail(fewer_than_declared(name, produced, declared));
  if (crc32_in_parallel(content, threads) != entry.crc)
    return fail("`{}` is damaged: its bytes do not match their CRC", name);
  return Status{};
}

// A graph this large is read on a thread of its own, through an archive of
// its own over the same descriptor, so that the graphs of a package inflate
// side by side (and beside the digest of the package, when it is checked).
constexpr zip_uint64_t kOwnThreadBytes = zip_uint64_t{1} << 20;

enum class Kind { Config, Graph, Ignored };

// One member, in archive order, and what came of reading it.
struct Member {
  zip_uint64_t index = 0;
  std::string name, file_name;
  Kind kind = Kind::Ignored;
  std::vector<std::uint8_t> content;
  Status read;
  std::thread reader;
};

Status read_members(int fd, zip_t* archive, std::optional<ModelConfig>& config,
                    std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& graphs) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (declared_total(archive, kMaxPackageBytes) > kMaxPackageBytes)
    return fail("the members declare over {} bytes, the bound for a package", kMaxPackageBytes);
  // Held by pointer: a reader thread keeps a reference to its member.
  std::vector<std::unique_ptr<Member>> members;
  Status listed;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The default flag guesses the encoding: UTF-8 when valid, else CP437.
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw_name) {
      listed = fail("{}", zip_strerror(archive));
      break;  // as a reader in order would stop here
    }
    const std::string_view name(raw_name);
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    const auto slash = name.rfind('/');
    auto& member = *members.emplace_back(std::make_unique<Member>());
    member.index = index;
    member.name = name;
    member.file_name = slash == std::string_view::npos ? name : name.substr(slash + 1);
    member.kind = member.file_name == "config.json"  ? Kind::Config
                  : member.file_name.ends_with(".onnx") ? Kind::Graph
                                                        : Kind::Ignored;
  }
  struct stat file;
  const zip_uint64_t archive_bytes = ::fstat(fd, &file) == 0 ? static_cast<zip_uint64_t>(file.st_size) : 0;
  auto bound = [](Kind kind) { return kind == Kind::Config ? kMaxConfigBytes : kind == Kind::Graph ? kMaxGraphBytes : kMaxPackageBytes; };
  for (auto& member : members) {
    if (member->kind != Kind::Graph || declared_size(archive, member->index) < kOwnThreadBytes) continue;
    member->reader = std::thread([fd, archive_bytes, &m = *member, bound = bound(member->kind)] {
      int code = 0;
      Archive own = archive_at(fd, code);
      if (!own) {
        m.read = fail("{}", open_error(code));
        return;
      }
      if (auto inflated = inflate_member(own.get(), m.index, m.name, bound, archive_bytes, m.content)) {
        m.read = std::move(*inflated);
        return;
      }
      std::vector<std::uint8_t> scratch(1);  // only for the byte past the declared size
      m.read = read_member(own.get(), m.index, m.name, bound, &m.content, scratch);
    });
  }
  // The rest in order here, meanwhile. Ignored members are still read
  // through, so a damaged one fails as before.
  std::vector<std::uint8_t> scratch(kPiece);
  for (auto& member : members) {
    if (member->reader.joinable()) continue;
    member->read = read_member(archive, member->index, member->name, bound(member->kind),
                               member->kind == Kind::Ignored ? nullptr : &member->content, scratch);
  }
  for (auto& member : members)
    if (member->reader.joinable()) member->reader.join();

  // What a reader in order would have said: the first failure, else the package.
  for (auto& member : members) {
    if (!member->read) return member->read;
    if (member->kind == Kind::Config) {
      auto parsed = parse_config(
          std::string_view(reinterpret_cast<const char*>(member->content.data()), member->content.size()));
      if (!parsed) return std::unexpected(std::move(parsed.error()).context("parsing config.json"));
      config = std::move(*parsed);
    } else if (member->kind == Kind::Graph) {
      graphs.emplace_back(member->file_name.substr(0, member->file_name.size() - 5), std::move(member->content));
    } else {
      logger().debug("ignoring {} in package", member->name);
    }
  }
  return listed;
}

}  // namespace

Result<DtModel> DtModel::open(const std::filesystem::path& path) { return open(path, path); }

Result<DtModel> DtModel::open(const std::filesystem::path& path, const std::filesystem::path& named) {
  const std::string shown = named.string();
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno_error().context(fmt::format("opening {}", shown)));

  int code = 0;
  Archive archive = archive_at(fd.get(), code);
  if (!archive)
    return fail(Error(open_error(code)).context("not a ZIP archive").context(fmt::format("reading {}", shown)));

  std::optional<ModelConfig> config;
  DtModel model;
  if (auto read = read_members(fd.get(), archive.get(), config, model.graphs_); !read)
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
