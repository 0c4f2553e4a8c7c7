#include "lumaret-ai/packages/model_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lumaret-ai/runtime/coreml.h"
#include "lumaret-ai/store/download.h"
#include "lumaret-ai/protocol/model_paths.h"
#include "lumaret-ai/protocol/models_dir.h"
#include "lumaret-ai/packages/zip_library.h"
#include "lumaret-core/log.h"

namespace lumaret::ai {
namespace {

namespace fs = std::filesystem;

Error zip_error(zip_t* archive) { return Error(zip_error_strerror(zip_get_error(archive))); }

// The entry's relative path, or an error when it could escape the folder.
Result<fs::path> safe_name(const std::string& name) {
  const fs::path path(name);
  if (name.empty() || path.is_absolute() || name.front() == '/') return fail("`{}`: absolute entry name", name);
  for (const auto& part : path)
    if (part == "..") return fail("`{}`: entry name leaves the folder", name);
  return path;
}

bool is_symlink_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// Bound on the sizes an archive's entries may declare in all: the largest
// published Core ML archive (a 1024-pixel inpainting UNet and its helpers in
// 16-bit weights) unpacks to well under half of it.
constexpr zip_uint64_t kMaxArchiveBytes = zip_uint64_t{16} << 30;

// What one unpack made: removed again when the unpack is refused.
struct Made {
  std::vector<fs::path> paths;  // in the order made; directories before what they hold

  void undo() {
    std::error_code ignored;
    for (auto at = paths.rbegin(); at != paths.rend(); ++at) fs::remove(*at, ignored);
  }
};

// Creates the directories of `relative` under `folder` one by one, refusing
// any component that is a symbolic link (it could point anywhere).
Status make_dirs(const fs::path& folder, const fs::path& relative, Made& made) {
  fs::path at = folder;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    at /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(at, ec);
    if (fs::is_symlink(status)) return fail("{}: a symbolic link in the way", at.string());
    if (fs::is_directory(status)) continue;
    if (fs::create_directory(at, ec)) made.paths.push_back(at);
    else if (ec) return fail("{}: {}", at.string(), ec.message());
  }
  return {};
}

// Streams the entry to `target` through `buffer`; an entry that delivers more
// than it declares is refused.
Status write_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                   std::vector<char>& buffer, Made& made) {
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(archive, index, 0), zip_fclose);
  if (!entry) return fail(zip_error(archive));
  const zip_uint64_t declared = declared_size(archive, index);
  // O_NOFOLLOW: a symbolic link at the target is refused, never written through.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail("{}: {}", target.string(), std::strerror(errno));
  made.paths.push_back(target);
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) { ::close(*f), delete f; });
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return fail(Error(zip_file_strerror(entry.get())));
    if (got == 0) return {};
    total += static_cast<zip_uint64_t>(got);
    if (total > declared) return fail("{}: more bytes than the {} the entry declares", target.string(), declared);
    for (zip_int64_t done = 0; done < got;) {
      const ssize_t wrote = ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return fail("{}: {}", target.string(), std::strerror(errno));
      done += wrote;
    }
  }
}

Status extract(zip_t* archive, const fs::path& folder, Made& made) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (declared_total(archive, kMaxArchiveBytes) > kMaxArchiveBytes)
    return fail("the entries declare over {} bytes, the bound for a model archive", kMaxArchiveBytes);
  std::vector<char> buffer(1 << 20);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!raw) return fail(zip_error(archive));
    const std::string name(raw);
    auto relative = safe_name(name);
    if (!relative) return fail(std::move(relative.error()));
    if (is_symlink_entry(archive, index)) return fail("`{}`: symbolic link entry", name);
    if (name.ends_with('/')) {
      if (auto dirs = make_dirs(folder, *relative, made); !dirs) return dirs;
      continue;
    }
    if (auto dirs = make_dirs(folder, relative->parent_path(), made); !dirs) return dirs;
    if (auto written = write_entry(archive, index, folder / *relative, buffer, made); !written) return written;
  }
  return {};
}

}  // namespace

Status unpack_archive(const fs::path& zip, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(fmt::format("{}: {}", folder.string(), ec.message())).context("unpacking the model"));
  int code = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(zip.c_str(), ZIP_RDONLY, &code), zip_discard);
  if (!archive)
    return fail(Error(fmt::format("{}: {}", zip.string(), open_error(code))).context("not a ZIP archive"));
  Made made;
  if (auto done = extract(archive.get(), folder, made); !done) {
    made.undo();
    return fail(std::move(done.error()).context("unpacking the model"));
  }
  return {};
}

Status compile_packages(const fs::path& folder, std::span<const std::string_view> models, bool delete_packages) {
  for (const auto model : models) {
    const auto package = model_paths::coreml_package(folder, model);
    if (!directory_exists(package) || directory_exists(model_paths::compiled_of(package))) continue;
    if (auto compiled = coreml::compiled(package); !compiled) return std::unexpected(std::move(compiled.error()));
    if (delete_packages) {
      std::error_code ignored;
      fs::remove_all(package, ignored);
    }
  }
  return {};
}

namespace {

// The install's last steps, over whatever is unpacked: compile (deleting
// what was compiled here), make sure nothing is missing, then drop the
// packages the model's rule deletes too, and the archive.
Status finish(const CoreMlArchive& model, const fs::path& zip) {
  if (auto compiled = compile_packages(model.folder, model.models, true); !compiled) return compiled;
  for (const auto name : model.models) {
    if (!directory_exists(model_paths::compiled_model(model.folder, name)))
      return fail("{}: the archive has no {}.mlpackage", model.folder.string(), name);
    if (model.packages == Packages::deleted) {
      std::error_code ignored;
      fs::remove_all(model_paths::coreml_package(model.folder, name), ignored);
    }
  }
  std::error_code ignored;
  fs::remove(zip, ignored);
  lumaret::log::get("lumaret_ai::model_archive").info("installed {}", model.folder.string());
  return {};
}

}  // namespace

Status install_from(const CoreMlArchive& model, const fs::path& zip) {
  if (auto unpacked = unpack_archive(zip, model.folder); !unpacked) return unpacked;
  return finish(model, zip);
}

Status install(const CoreMlArchive& model) {
  const bool unpacked = std::all_of(model.models.begin(), model.models.end(), [&](std::string_view name) {
    return directory_exists(model_paths::coreml_package(model.folder, name));
  });
  if (unpacked) return finish(model, model_paths::model_file(models_dir(), model.archive.name));
  auto zip = ensure_model(model.archive);
  if (!zip) return std::unexpected(std::move(zip.error()));
  return install_from(model, *zip);
}

Status uninstall(const CoreMlArchive& model) {
  return remove_model(model.folder, model_paths::model_file(models_dir(), model.archive.name));
}

Status remove_model(const fs::path& folder, const fs::path& zip) {
  if (directory_exists(folder)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return fail(Error(fmt::format("{}: {}", folder.string(), ec.message())).context("removing the model"));
  }
  std::error_code ignored;
  fs::remove(zip, ignored);
  fs::remove(model_paths::part_file(zip), ignored);
  return {};
}

bool directory_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace lumaret::ai
