#include "lumaret-client/pictures/metadata.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <libexif/exif-data.h>

namespace lumaret::client {
namespace {

struct ExifFree {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifFree>;

// A block read for rewriting: the library's defaults drop the tags it does
// not know and "correct" the rest towards the standard; here every field
// stays as the camera wrote it.
ExifPtr load_as_stored(std::span<const std::uint8_t> exif) {
  ExifPtr data(exif_data_new());
  if (!data) return nullptr;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_load_data(data.get(), exif.data(), static_cast<unsigned>(exif.size()));
  return data;
}

// Sets a SHORT or LONG entry of one value, if there is one and `value` fits.
void set_number(ExifEntry* entry, ExifByteOrder order, int value) {
  if (!entry || entry->components != 1 || value < 0) return;
  if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2 && value <= 0xFFFF)
    exif_set_short(entry->data, order, static_cast<ExifShort>(value));
  else if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4)
    exif_set_long(entry->data, order, static_cast<ExifLong>(value));
}

}  // namespace

std::vector<std::uint8_t> rgb_profile(std::span<const std::uint8_t> profile) {
  // The profile header's data colour space, at byte 16.
  if (profile.size() < 128 || std::memcmp(profile.data() + 16, "RGB ", 4) != 0) return {};
  return {profile.begin(), profile.end()};
}

std::uint16_t exif_orientation(std::span<const std::uint8_t> exif) {
  ExifPtr data(exif_data_new_from_data(exif.data(), static_cast<unsigned>(exif.size())));
  if (!data) return 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) return 1;
  const std::uint16_t value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

std::vector<std::uint8_t> upright_exif(std::span<const std::uint8_t> exif, int width, int height) {
  if (exif.empty()) return {};
  ExifPtr data = load_as_stored(exif);
  if (!data || !data->ifd[EXIF_IFD_0] || data->ifd[EXIF_IFD_0]->count == 0) return {};
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  set_number(exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION), order, 1);
  set_number(exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_X_DIMENSION), order, width);
  set_number(exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_Y_DIMENSION), order, height);
  // The thumbnail's own IFD goes with it.
  std::free(data->data);
  data->data = nullptr;
  data->size = 0;
  while (data->ifd[EXIF_IFD_1] && data->ifd[EXIF_IFD_1]->count)
    exif_content_remove_entry(data->ifd[EXIF_IFD_1], data->ifd[EXIF_IFD_1]->entries[0]);
  unsigned char* saved = nullptr;
  unsigned size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(saved, &std::free);
  if (!saved || size < 6) return {};
  return {saved, saved + size};
}

}  // namespace lumaret::client
