// Draws the application's icons in the product's colours and writes the bundle icon files:
//   draw_icons <dir>   writes 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico
// Run by hand after changing the artwork; the output is committed under desktop/icons/.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Rgb {
  double r, g, b;
};

// CSS hsl(), the way the start page writes its background.
Rgb hsl(double h, double s, double l) {
  // Chroma c, hue sector hp and offset m follow the CSS formula. Example: hsl(220, 0.18, 0.03)
  // gives c = 0.06 * 0.18 = 0.0108 and hp = 3.67, so the {0, x, c} branch applies with x = 0.0036
  // and m = 0.0246, yielding about (0.025, 0.028, 0.035). Channels are in 0..1.
  double c = (1 - std::abs(2 * l - 1)) * s;
  double hp = std::fmod(h, 360.0) / 60.0;
  double x = c * (1 - std::abs(std::fmod(hp, 2.0) - 1));
  Rgb rgb = hp < 1 ? Rgb{c, x, 0} : hp < 2 ? Rgb{x, c, 0} : hp < 3 ? Rgb{0, c, x}
          : hp < 4 ? Rgb{0, x, c} : hp < 5 ? Rgb{x, 0, c} : Rgb{c, 0, x};
  double m = l - c / 2;
  return {rgb.r + m, rgb.g + m, rgb.b + m};
}

const Rgb background = hsl(220, 0.18, 0.03);  // the start page's background
const Rgb rim = hsl(220, 0.18, 0.22);
const Rgb light = hsl(220, 0.18, 0.92);
const Rgb accent = hsl(220, 0.90, 0.62);

// Signed distance from (x, y) to a square of half-width `half` whose corners are rounded by
// `radius`: negative inside, zero on the edge, positive outside. At the centre with half 0.47 and
// radius 0.11, qx = qy = -0.36, so the result is -0.36 - 0.11 = -0.47.
double rounded_square(double x, double y, double half, double radius) {
  double qx = std::abs(x) - half + radius, qy = std::abs(y) - half + radius;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// The colour is mixed straight by `alpha` while coverage accumulates as source-over. `shade` first
// lays an opaque base, so later layers mix with a real colour, not with transparent black.
void over(Rgba& dst, Rgb c, double alpha) {
  dst.r = c.r * alpha + dst.r * (1 - alpha);
  dst.g = c.g * alpha + dst.g * (1 - alpha);
  dst.b = c.b * alpha + dst.b * (1 - alpha);
  dst.a = alpha + dst.a * (1 - alpha);
}

// A camera lens on a dark rounded tile, coordinates centred, the tile spanning [-0.5, 0.5].
Rgba shade(double x, double y) {
  Rgba px;
  // Points outside the tile stay fully transparent. The outermost 0.02 inside the edge is drawn in
  // the rim colour. Later layers add a light ring, an accent disc and a small offset highlight at
  // 85%.
  double tile = rounded_square(x, y, 0.47, 0.11);
  if (tile > 0) return px;
  over(px, tile > -0.02 ? rim : background, 1);
  double r = std::hypot(x, y);
  if (r > 0.215 && r < 0.315) over(px, light, 1);
  if (r < 0.15) over(px, accent, 1);
  if (std::hypot(x + 0.05, y + 0.05) < 0.04) over(px, light, 0.85);
  return px;
}

Bytes draw_png(int size) {
  // Each pixel averages 64 samples. Colour is weighted by each sample's alpha and divided by the
  // summed alpha, so edge pixels keep their hue instead of darkening. Alpha is the plain coverage:
  // 16 of 64 samples inside gives 16 / 64 * 255, stored as 64.
  constexpr int grid = 8;  // supersampling per axis
  Bytes rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < grid; ++sy) {
        for (int sx = 0; sx < grid; ++sx) {
          // Sample centres inside the pixel are mapped so that the whole image spans [-0.5, 0.5]
          // on each axis.
          Rgba s = shade((px + (sx + 0.5) / grid) / size - 0.5, (py + (sy + 0.5) / grid) / size - 0.5);
          r += s.r * s.a, g += s.g * s.a, b += s.b * s.a, a += s.a;
        }
      }
      auto* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      auto channel = [&](double premultiplied) {
        return static_cast<std::uint8_t>(std::lround(a > 0 ? std::clamp(premultiplied / a, 0.0, 1.0) * 255 : 0));
      };
      out[0] = channel(r), out[1] = channel(g), out[2] = channel(b);
      out[3] = static_cast<std::uint8_t>(std::lround(a / (grid * grid) * 255));
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  // The first call, with a null buffer, only reports the needed length. The second call writes the
  // PNG, and `length` is then trimmed to what was actually used.
  png_alloc_size_t length = 0;
  if (!png_image_write_to_memory(&image, nullptr, &length, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  Bytes png(length);
  if (!png_image_write_to_memory(&image, png.data(), &length, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  png.resize(length);
  return png;
}

// `put_le` writes the low byte first, as the ICO header requires. `put_be32` writes the high byte
// first, as icns lengths require.
void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_be32(Bytes& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The Windows icon group: 32-bit PNG images of 16, 24, 32, 48, 64 and 256 pixels, in this order.
Bytes ico() {
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  std::vector<Bytes> images;
  for (int size : sizes) images.push_back(draw_png(size));
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);  // icon
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  // The first image starts after the 6-byte header and one 16-byte entry per image: with six
  // sizes, at byte 102. Each later offset adds the previous image's byte count.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Width and height are single bytes, so 256 is written as 0.
    out.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le(out, 1, 2);   // planes
    put_le(out, 32, 2);  // bits a pixel
    put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// Each element is a four-letter type, a big-endian length that counts its own 8-byte header, then
// a PNG. Some pixel sizes appear under two type codes and are drawn once for each.
Bytes icns() {
  const std::pair<const char*, int> types[] = {{"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
                                               {"ic09", 512}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  Bytes body;
  for (auto [type, size] : types) {
    Bytes png = draw_png(size);
    body.insert(body.end(), type, type + 4);
    put_be32(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  // The file length also includes the 8-byte "icns" header.
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Any stream failure throws, and `main` turns that into exit code 1. On success the path and
  // byte count are printed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  std::printf("%s: %zu bytes\n", path.string().c_str(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2; an exception from drawing or writing exits with 1.
  if (argc != 2) {
    std::fputs("usage: draw_icons <output dir>\n", stderr);
    return 2;
  }
  try {
    fs::path dir = argv[1];
    fs::create_directories(dir);
    write(dir / "32x32.png", draw_png(32));
    write(dir / "128x128.png", draw_png(128));
    write(dir / "128x128@2x.png", draw_png(256));
    write(dir / "icon.icns", icns());
    write(dir / "icon.ico", ico());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "draw_icons: %s\n", e.what());
    return 1;
  }
  return 0;
}
