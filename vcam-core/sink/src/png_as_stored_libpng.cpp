// The placeholder decoder of the Linux build: libpng, with no transformations.
#include "png_as_stored.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace vcam::sink {
namespace {

// State for the read and error callbacks; the message stays zero-terminated because on_error
// copies at most 255 bytes into the zeroed buffer.
struct Reader {
  std::span<const std::uint8_t> png;
  std::size_t offset = 0;
  char message[256] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t size) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Compared against the bytes left, so offset + size never has to be computed; running past the
  // end raises a libpng error and jumps out.
  if (size > reader->png.size() - reader->offset) png_error(png, "unexpected end of data");
  std::memcpy(out, reader->png.data() + reader->offset, size);
  reader->offset += size;
}

// libpng must not get control back from an error handler: the text is saved for the exception and
// the jump returns to the setjmp in read_header or read_rows.
void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::strncpy(reader->message, message, sizeof reader->message - 1);
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the decode.
void on_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: these two keep every jump inside frames that own no C++
// objects, and turn it into a flag.
bool read_header(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

[[noreturn]] void broken(const char* what, const char* cause) {
  throw std::logic_error(std::string(what) + ": " + cause);
}

// Samples a pixel of the stored picture (palette pictures store one index).
std::uint64_t channels(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    // A palette pixel stores one index, so a palette picture gives a short row and
    // decode_placeholder rejects it.
    default: return 1;  // palette indices
  }
}

// True when the product fits; on overflow the caller treats the size as broken.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

DecodedPng decode_png_as_stored(std::span<const std::uint8_t> png_bytes) {
  Reader reader{png_bytes};
  // The error pointer is the Reader, so on_error can store its message there.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (!png) broken("placeholder png", "out of memory");
  png_infop info = png_create_info_struct(png);
  // Destroys both structs on every exit, including the exceptions thrown by broken; declared
  // before the info check, so the read struct is freed even when info creation fails.
  struct Release {
    png_structp* png;
    png_infop* info;
    ~Release() { png_destroy_read_struct(png, info, nullptr); }
  } release{&png, &info};
  if (!info) broken("placeholder png", "out of memory");
  png_set_read_fn(png, &reader, read_bytes);

  // No transformations: the picture comes out exactly as stored.
  if (!read_header(png, info)) broken("placeholder png", reader.message);
  const std::uint64_t width = png_get_image_width(png, info);
  const std::uint64_t height = png_get_image_height(png, info);
  std::uint64_t row_bits = 0, total = 0;
  // Row bits are width * samples * bit depth; 1280 RGB pixels at 8 bits give 30,720. The second
  // test keeps the round-up below from wrapping.
  if (!multiply(width, channels(png_get_color_type(png, info)) * png_get_bit_depth(png, info), row_bits) ||
      row_bits > std::numeric_limits<std::uint64_t>::max() - 7)
    broken("png size", "arithmetic overflow");
  // Rounds up to whole bytes: 30,720 bits make 3840 bytes, while a 1-bit row 1281 pixels wide
  // needs 161.
  const std::uint64_t row_bytes = (row_bits + 7) / 8;
  // The total must also fit size_t, the vector's size type, which can be narrower than 64 bits.
  if (!multiply(row_bytes, height, total) || total > std::numeric_limits<std::size_t>::max())
    broken("png size", "arithmetic overflow");

  std::vector<std::uint8_t> image(total, 0);
  std::vector<png_bytep> rows(height);
  // Points libpng at each row of the single buffer, row_bytes apart, so the image comes out
  // contiguous, top row first.
  for (std::uint64_t y = 0; y < height; ++y) rows[y] = image.data() + y * row_bytes;
  if (!read_rows(png, rows.data())) broken("placeholder decode", reader.message);
  return {width, height, row_bytes, std::move(image)};
}

}  // namespace vcam::sink
