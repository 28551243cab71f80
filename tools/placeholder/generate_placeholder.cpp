// Draws the camera's placeholder picture and writes it as a PNG that holds only IHDR, one IDAT
// and IEND. Run by hand after changing the picture, then commit the output:
//
//   ninja -C build placeholder_generator
//   build/tools/placeholder/placeholder_generator tools/placeholder/placeholder.png
//
// An optional second argument names the font (default: DejaVu Sans from fonts-dejavu-core).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int width = 1280;
constexpr int height = 720;

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(std::uint32_t v) {
  return {double((v >> 16) & 0xff), double((v >> 8) & 0xff), double(v & 0xff)};
}

constexpr Rgb background = hex(0x07080B);
constexpr Rgb record_red = hex(0xF43E5C);
constexpr Rgb title_white = hex(0xFFFFFF);
constexpr Rgb subtitle_grey = hex(0x9C9B9B);

class Canvas {
 public:
  Canvas() : pixels_(std::size_t(width) * height, background) {}

  // Coverage `alpha` in 0..1 of `colour` over what is there.
  void blend(int x, int y, const Rgb& colour, double alpha) {
    if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0) return;
    alpha = std::min(alpha, 1.0);
    Rgb& p = pixels_[std::size_t(y) * width + x];
    p = {p.r + (colour.r - p.r) * alpha, p.g + (colour.g - p.g) * alpha, p.b + (colour.b - p.b) * alpha};
  }

  std::vector<std::uint8_t> rgb_rows() const {
    std::vector<std::uint8_t> out;
    out.reserve(pixels_.size() * 3);
    for (const Rgb& p : pixels_)
      for (double c : {p.r, p.g, p.b}) out.push_back(std::uint8_t(std::lround(std::clamp(c, 0.0, 255.0))));
    return out;
  }

 private:
  std::vector<Rgb> pixels_;
};

// Pixel centres sit on integer coordinates, so a shape of radius r centred on (cx, cy) reaches
// exactly columns cx - r to cx + r. Edges are anti-aliased by 16 x 16 supersampling.
template <class Inside>
void fill_shape(Canvas& canvas, int cx, int cy, int reach, const Rgb& colour, Inside inside) {
  constexpr int n = 16;
  for (int y = cy - reach - 1; y <= cy + reach + 1; ++y)
    for (int x = cx - reach - 1; x <= cx + reach + 1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) {
          double dx = x - cx - 0.5 + (sx + 0.5) / n;
          double dy = y - cy - 0.5 + (sy + 0.5) / n;
          hits += inside(std::hypot(dx, dy)) ? 1 : 0;
        }
      canvas.blend(x, y, colour, double(hits) / (n * n));
    }
}

void draw_record_icon(Canvas& canvas) {
  constexpr int cx = 640, cy = 290, outer = 47, stroke = 7, disc = 16;
  fill_shape(canvas, cx, cy, outer, record_red, [](double d) { return d <= outer && d >= outer - stroke; });
  fill_shape(canvas, cx, cy, disc, record_red, [](double d) { return d <= disc; });
}

struct FontError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void check(FT_Error e, const char* what) {
  if (e) throw FontError(std::string(what) + " failed with FreeType error " + std::to_string(e));
}

// Draws `text` in one line whose capitals are `cap_px` tall, sitting on the pixel edge
// `baseline_y` and centred on column `centre_column`. Glyphs are placed at their unhinted,
// fractional positions so the line keeps the typeface's own spacing.
void draw_text(Canvas& canvas, FT_Face face, std::string_view text, double cap_px, int centre_column,
               int baseline_y, const Rgb& colour) {
  check(FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE), "loading H");
  FT_BBox h;
  FT_Outline_Get_CBox(&face->glyph->outline, &h);
  double em_px = cap_px * face->units_per_EM / double(h.yMax - h.yMin);
  check(FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em_px * 64)), 72, 72), "sizing");

  constexpr FT_Int32 load = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
  struct Placed {
    FT_UInt glyph;
    double pen_x;  // pixels from the line's start
  };
  std::vector<Placed> glyphs;
  double pen = 0, ink_left = 1e9, ink_right = -1e9;
  FT_UInt previous = 0;
  for (char c : text) {
    FT_UInt g = FT_Get_Char_Index(face, FT_ULong(static_cast<unsigned char>(c)));
    if (previous && FT_HAS_KERNING(face)) {
      FT_Vector k;
      check(FT_Get_Kerning(face, previous, g, FT_KERNING_UNFITTED, &k), "kerning");
      pen += k.x / 64.0;
    }
    check(FT_Load_Glyph(face, g, load), "loading a glyph");
    if (face->glyph->outline.n_points > 0) {
      FT_BBox box;
      FT_Outline_Get_CBox(&face->glyph->outline, &box);
      ink_left = std::min(ink_left, pen + box.xMin / 64.0);
      ink_right = std::max(ink_right, pen + box.xMax / 64.0);
    }
    glyphs.push_back({g, pen});
    pen += face->glyph->linearHoriAdvance / 65536.0;
    previous = g;
  }

  // The centre of column c is the edge coordinate c + 0.5.
  double origin = centre_column + 0.5 - (ink_left + ink_right) / 2;
  for (const Placed& p : glyphs) {
    double x = origin + p.pen_x;
    int whole = int(std::floor(x));
    check(FT_Load_Glyph(face, p.glyph, load), "loading a glyph");
    FT_Outline_Translate(&face->glyph->outline, FT_Pos(std::lround((x - whole) * 64)), 0);
    check(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), "rendering");
    const FT_Bitmap& bm = face->glyph->bitmap;
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col) {
        double a = bm.buffer[row * bm.pitch + col] / 255.0;
        canvas.blend(whole + face->glyph->bitmap_left + int(col), baseline_y - face->glyph->bitmap_top + int(row),
                     colour, a);
      }
  }
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(char((v >> shift) & 0xff));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, std::uint32_t(data.size()));
  std::string body(type);
  body += data;
  out += body;
  put_u32(out, std::uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// Signature, IHDR (8-bit RGB, no interlace), a single IDAT and IEND: nothing else.
std::string encode_png(const std::vector<std::uint8_t>& rgb) {
  std::string raw;
  raw.reserve(std::size_t(height) * (1 + width * 3));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(rgb.data()) + std::size_t(y) * width * 3, std::size_t(width) * 3);
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib could not compress the picture");
  packed.resize(packed_size);

  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += std::string{char(8), char(2), char(0), char(0), char(0)};

  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [FONT.ttf]\n", argv[0]);
    return 2;
  }
  const char* font = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  try {
    Canvas canvas;
    draw_record_icon(canvas);

    FT_Library library;
    check(FT_Init_FreeType(&library), "starting FreeType");
    FT_Face face;
    check(FT_New_Face(library, font, 0, &face), (std::string("opening ") + font).c_str());
    // Capitals on rows 399..432 and 468..484: their bottom edges are the baselines.
    draw_text(canvas, face, "Pelmora Camera", 34, 640, 433, title_white);
    draw_text(canvas, face, "Start a session in the Pelmora app to go live", 17, 640, 485, subtitle_grey);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    std::string png = encode_png(canvas.rgb_rows());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(png.data(), std::streamsize(png.size()));
    if (!out.flush()) throw std::runtime_error(std::string("could not write ") + argv[1]);
    std::printf("wrote %s (%zu bytes)\n", argv[1], png.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "placeholder: %s\n", e.what());
    return 1;
  }
  return 0;
}
