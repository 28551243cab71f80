/*
 * Builds I420 test pictures whose padding bytes are prefilled with a marker value, fills their
 * visible area with a constant or a gradient, and makes remote participants with derived sids.
 * make_buffer sizes the planes and prefills them; fill_plane then writes only the first `width`
 * bytes of each row, so the marker survives in every stride's tail.
 */
#include <cstring>

#include "vcam/testing/scripted_room.h"

namespace vcam::testing {
namespace {

rtc::scoped_refptr<webrtc::I420Buffer> make_buffer(int width, int height, int padding) {
  // Chroma width rounds up: a 721-wide picture has 361-wide chroma rows, so with padding 64 the
  // strides are 785, 425 and 425.
  const int chroma = (width + 1) / 2;
  auto buffer = webrtc::I420Buffer::Create(width, height, width + padding, chroma + padding, chroma + padding);
  // Padding is outside the picture; a value of its own makes a stray read show.
  std::memset(buffer->MutableDataY(), 0xEE, static_cast<std::size_t>(buffer->StrideY()) * height);
  std::memset(buffer->MutableDataU(), 0xEE, static_cast<std::size_t>(buffer->StrideU()) * buffer->ChromaHeight());
  std::memset(buffer->MutableDataV(), 0xEE, static_cast<std::size_t>(buffer->StrideV()) * buffer->ChromaHeight());
  return buffer;
}

void fill_plane(std::uint8_t* data, int stride, int width, int rows, auto value) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width; ++c) data[static_cast<std::size_t>(r) * stride + c] = value(c, r);
}

}  // namespace

rtc::scoped_refptr<webrtc::I420Buffer> solid_i420(int width, int height, std::uint8_t y, std::uint8_t u,
                                                  std::uint8_t v, int padding) {
  auto buffer = make_buffer(width, height, padding);
  const int cw = buffer->ChromaWidth();
  const int ch = buffer->ChromaHeight();
  fill_plane(buffer->MutableDataY(), buffer->StrideY(), width, height, [y](int, int) { return y; });
  fill_plane(buffer->MutableDataU(), buffer->StrideU(), cw, ch, [u](int, int) { return u; });
  fill_plane(buffer->MutableDataV(), buffer->StrideV(), cw, ch, [v](int, int) { return v; });
  return buffer;
}

rtc::scoped_refptr<webrtc::I420Buffer> patterned_i420(int width, int height, int padding) {
  auto buffer = make_buffer(width, height, padding);
  const int cw = buffer->ChromaWidth();
  const int ch = buffer->ChromaHeight();
  // Limited-range values only (16..235, 16..240), so that the padding's 0xEE never appears.
  auto ramp = [](int i, int span) { return static_cast<std::uint8_t>(16 + (i * 7) % span); };
  fill_plane(buffer->MutableDataY(), buffer->StrideY(), width, height,
             [&](int c, int r) { return ramp(c + 3 * r, 219); });
  fill_plane(buffer->MutableDataU(), buffer->StrideU(), cw, ch, [&](int c, int r) { return ramp(2 * c + r, 224); });
  fill_plane(buffer->MutableDataV(), buffer->StrideV(), cw, ch, [&](int c, int r) { return ramp(c + 5 * r, 224); });
  return buffer;
}

std::shared_ptr<RemoteParticipant> make_participant(std::string identity, std::string metadata) {
  // The sid is the identity with a prefix: "persona" becomes "PA_persona".
  auto sid = "PA_" + identity;
  return std::make_shared<RemoteParticipant>(std::move(sid), std::move(identity), std::move(metadata));
}

std::shared_ptr<RemoteParticipant> make_persona(std::string identity) {
  return make_participant(std::move(identity), R"({"role":"persona"})");
}

}  // namespace vcam::testing
