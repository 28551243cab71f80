// Four vertical bars of equal width, left to right red, green, blue, white.
export const BAR_COLOURS = [
  [255, 0, 0],
  [0, 255, 0],
  [0, 0, 255],
  [255, 255, 255],
];

// BT.601 limited range, the matrix libyuv's I420 <-> RGB conversions use, so that a
// decoder converting back lands on the bar colours within codec noise.
function toYuv([r, g, b]) {
  const y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
  const u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
  const v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
  return [Math.round(y), Math.round(u), Math.round(v)];
}

const BAR_YUV = BAR_COLOURS.map(toYuv);

export function barIndex(x, width) {
  return Math.min(3, Math.floor((x * 4) / width));
}

// The x coordinate of the centre of each bar, for a checker of decoded pictures.
export function barCentres(width) {
  return [0, 1, 2, 3].map((i) => Math.floor(((2 * i + 1) * width) / 8));
}

// One I420 picture (odd sizes round the chroma planes up, as libyuv does).
export function testPatternI420(width, height) {
  const chromaWidth = Math.ceil(width / 2);
  const chromaHeight = Math.ceil(height / 2);
  const data = new Uint8ClampedArray(width * height + 2 * chromaWidth * chromaHeight);
  const lumaRow = new Uint8ClampedArray(width);
  for (let x = 0; x < width; x++) lumaRow[x] = BAR_YUV[barIndex(x, width)][0];
  for (let y = 0; y < height; y++) data.set(lumaRow, y * width);
  const uRow = new Uint8ClampedArray(chromaWidth);
  const vRow = new Uint8ClampedArray(chromaWidth);
  for (let x = 0; x < chromaWidth; x++) {
    const [, u, v] = BAR_YUV[barIndex(Math.min(2 * x, width - 1), width)];
    uRow[x] = u;
    vRow[x] = v;
  }
  const uStart = width * height;
  const vStart = uStart + chromaWidth * chromaHeight;
  for (let y = 0; y < chromaHeight; y++) {
    data.set(uRow, uStart + y * chromaWidth);
    data.set(vRow, vStart + y * chromaWidth);
  }
  return { width, height, data };
}
