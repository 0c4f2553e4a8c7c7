// The built-in records of the eight model files and the two packages. Digests
// are the SHA-256 of the published files: as their publishers state them, or,
// where a publisher states none, as independent projects pin them alike, each
// with the same size. Where no digest could be established the record
// carries none, and the download refuses it.
#include "lumaret-ai/protocol/settings.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace lumaret::ai::settings {
namespace {

// One address of a record: a host setting and a path on it.
struct Address {
  std::string_view host;
  std::string_view host_setting;  // how a refusal names the host when unset: "this build lacks {}"
  std::string path;
};

Address code_host(std::string path) { return {kCodeHost, "the address of the code-hosting service", std::move(path)}; }
Address vendor(std::string_view file) {
  return {kVendorUpdates, "the address of the vendor model update server", "/updates/models/" + std::string(file)};
}
Address hub(std::string path) { return {kModelHub, "the address of the model hub", std::move(path)}; }
Address hub_account(std::string_view repository, std::string_view file) {
  if (kHubAccount.empty()) return {"", "the model hub publishing account", ""};
  return hub(fmt::format("/{}/{}/resolve/main/{}", kHubAccount, repository, file));
}

std::string join(const Address& address) {
  return address.host.empty() ? std::string() : std::string(address.host) + address.path;
}

ModelFile record(std::string_view name, const Address& url, std::string_view sha256,
                 const std::optional<Address>& fallback = std::nullopt) {
  ModelFile file{name, join(url), std::string(sha256), fallback ? join(*fallback) : "", ""};
  std::vector<std::string_view> missing;
  if (sha256.empty()) missing.push_back("a SHA-256 digest");
  if (url.host.empty()) missing.push_back(url.host_setting);
  if (fallback && fallback->host.empty()) missing.push_back(fallback->host_setting);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) file.missing += i + 1 == missing.size() ? " and " : ", ";
    file.missing += missing[i];
  }
  return file;
}

constexpr std::string_view kZoo = "/opencv/opencv_zoo/raw/main/models/";

// The zoo's files on the code-hosting service are no longer served there (the
// repository used up its large-file allowance); the publisher keeps the same
// files on the model hub, one repository per model.
Address zoo_on_hub(std::string_view repository, std::string_view file) {
  return hub(fmt::format("/opencv/{}/resolve/main/{}", repository, file));
}

// The release-5.6.0 assets, as the release's versions.json lists them:
// 57,700,134 and 169,639,526 bytes.
struct PackageDigest {
  std::string_view name;
  std::string_view sha256;
};
constexpr PackageDigest kPackageDigests[] = {
    {"rawdenoise-nind", "d71b5f1e727c85a359e6f74dca9e2016c9d8fc3e2f7ac3e9b347d80ceca969af"},
    {"mask-object-sam21-small", "06a629ac1adf40daec47d2191cbdbdac609d93769584a05f65f4276bf784663f"},
};
static_assert(std::size(kPackageDigests) == kPackageNames.size());

}  // namespace

std::string package_url(std::string_view name) {
  return fmt::format("{}/darktable-org/darktable-ai/releases/download/{}/{}.dtmodel", kCodeHost, kPackageRelease,
                     name);
}

std::string_view package_sha256(std::string_view name) {
  for (const auto& package : kPackageDigests)
    if (package.name == name) return package.sha256;
  return {};
}

const ModelFile& yunet() {
  static const ModelFile file = record(
      "face_detection_yunet_2023mar.onnx",
      code_host(fmt::format("{}face_detection_yunet/face_detection_yunet_2023mar.onnx", kZoo)),
      "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4",
      zoo_on_hub("face_detection_yunet", "face_detection_yunet_2023mar.onnx"));
  return file;
}

const ModelFile& sface() {
  static const ModelFile file = record(
      "face_recognition_sface_2021dec.onnx",
      code_host(fmt::format("{}face_recognition_sface/face_recognition_sface_2021dec.onnx", kZoo)),
      "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79",
      zoo_on_hub("face_recognition_sface", "face_recognition_sface_2021dec.onnx"));
  return file;
}

// The hub's copy is pinned to the revision whose file has this digest
// (99,060,839 bytes): a later commit on its main branch cannot turn the
// download into a mismatch.
const ModelFile& depth() {
  static const ModelFile file =
      record("depth_anything_v2_small.onnx", vendor("depth_anything_v2_small.onnx"),
             "afb6a5c28f3b6bf1618c6e43f02073ef9dfdc70e937502d51603e57b0a1df10c",
             hub("/onnx-community/depth-anything-v2-small/resolve/4472b7362082ad9968fee890ca0f1e5aca36b93d/onnx/"
                 "model.onnx"));
  return file;
}

const ModelFile& parts() {
  static const ModelFile file =
      record("selfie_multiclass_256x256.onnx", vendor("selfie_multiclass_256x256.onnx"), "");
  return file;
}

const ModelFile& lama() {
  static const ModelFile file =
      record("inpainting_lama_2025jan.onnx",
             code_host(fmt::format("{}inpainting_lama/inpainting_lama_2025jan.onnx", kZoo)),
             "7df918ac3921d3daf0aae1d219776cf0dc4e4935f035af81841b40adcf74fdf2",
             zoo_on_hub("inpainting_lama", "inpainting_lama_2025jan.onnx"));
  return file;
}

const ModelFile& sdxl_text() {
  static const ModelFile file = record("sdxl-text-coreml.zip", vendor("sdxl-text-coreml.zip"), "");
  return file;
}

const ModelFile& sdxl_inpaint() {
  static const ModelFile file = record("sdxl-inpaint-1024-coreml.zip", vendor("sdxl-inpaint-1024-coreml.zip"), "");
  return file;
}

const ModelFile& moebius() {
  static const ModelFile file =
      record("moebius-ft_places2-512-coreml.zip",
             hub_account("lumaret-moebius-coreml", "moebius-ft_places2-512-coreml.zip"), "",
             vendor("moebius-ft_places2-512-coreml.zip"));
  return file;
}

const std::array<const ModelFile*, 8>& all() {
  static const std::array<const ModelFile*, 8> records{&yunet(), &sface(),     &depth(),        &parts(),
                                                       &lama(),  &sdxl_text(), &sdxl_inpaint(), &moebius()};
  return records;
}

}  // namespace lumaret::ai::settings
