/*
 * Turns a VC-5 stream into mosaic samples in three parallel stages, each joined before the next
 * begins. read_stream_layout first locates and checks the 40 codeblocks. Then each codeblock
 * becomes a band of coefficients, each channel's ten bands are merged into one component array,
 * and strips of rows combine the four components through the curve table. Tasks share the vectors
 * but write separate elements, so the only lock is the one around the first error.
 */
#include "vc5/Vc5Decoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vc5/Vc5Bands.h"
#include "vc5/Vc5Error.h"
#include "vc5/Vc5Stream.h"
#include "vc5/Vc5Wavelet.h"

namespace dng::vc5 {
namespace {

// fn(i) for i < n on `threads` threads (0: one a core); the first failure
// stops the others and is thrown again here.
template <class Fn>
void for_each_task(size_t n, unsigned threads, Fn fn) {
  std::atomic<size_t> next{0};
  std::exception_ptr error;
  std::mutex lock;
  const auto work = [&] {
    // The atomic counter hands each index to one thread. Setting it to n after a failure ends the
    // loops at their next fetch; tasks already running still finish.
    for (size_t i; (i = next++) < n;) {
      try {
        fn(i);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock);
        if (!error) error = std::current_exception();
        next = n;
      }
    }
  };
  const size_t workers = std::min<size_t>(n, threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads);
  std::vector<std::thread> pool;
  try {
    // Starts at 1 because the calling thread is a worker too, which is also why the tasks get done
    // when no thread can be started.
    for (size_t k = 1; k < workers; ++k) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer threads: the ones there are do every task
  }
  work();
  // Every thread is joined before the rethrow: they hold references to the locals here, and
  // destroying a joinable std::thread ends the program.
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

uint32_t half_up(uint32_t v) { return (v + 1) / 2; }

// Each level halves the one before, rounding up. A width of 34 gives cw = 17 and w = 9, 5, 3, and
// 3 is the least the wavelet's edge forms can work on.
struct Sizes {
  std::array<uint32_t, 3> w{}, h{};  // of the bands of levels 0 (largest), 1, 2
  uint32_t cw = 0, ch = 0;           // of a component array
  explicit Sizes(uint32_t width, uint32_t height) : cw(width / 2), ch(height / 2) {
    w[0] = half_up(cw), h[0] = half_up(ch);
    for (size_t k = 1; k < 3; ++k) w[k] = half_up(w[k - 1]), h[k] = half_up(h[k - 1]);
  }
};

// Indexed by subband: 0 is the lowpass band and shares the smallest level with 1 to 3; each later
// three belong to the next larger level.
constexpr int kLevelOf[kSubbands] = {2, 2, 2, 2, 1, 1, 1, 0, 0, 0};

const std::array<uint16_t, 4096>& curve_table() {
  static const std::array<uint16_t, 4096> table = [] {
    std::array<uint16_t, 4096> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      // Rounding to float comes before the truncation, so a value just below a whole number may
      // become that number; truncating the double could give one less.
      const auto f = static_cast<float>(65535.0 * (std::pow(113.0, static_cast<double>(i) / 4095.0) - 1.0) / 112.0);
      t[i] = static_cast<uint16_t>(std::min(65535.0f, std::trunc(f)));
    }
    return t;
  }();
  return table;
}

}  // namespace

uint16_t curve(uint32_t i) { return curve_table()[std::min<uint32_t>(i, 4095)]; }

void decode_vc5(const uint8_t* data, size_t size, uint32_t width, uint32_t height, uint16_t* out,
                unsigned threads) {
  // A code covers at most 320 coefficients, so a stream of n bytes holds
  // well under 1024 n samples: a size beyond that is refused before any
  // band is allocated.
  if (uint64_t{width} * height > 1024 * uint64_t{size})
    throw Vc5Error("a " + std::to_string(width) + "x" + std::to_string(height) + " image cannot be coded in " +
                   std::to_string(size) + " bytes");
  const StreamLayout layout = read_stream_layout(data, size);
  // The bounds that the stream reader checked hold for the layout's size; this comparison extends
  // them to width and height, from which Sizes and the writes to out are worked out.
  if (layout.width != width || layout.height != height)
    throw Vc5Error("the stream codes a " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                   " image in a " + std::to_string(width) + "x" + std::to_string(height) + " tile");
  const Sizes s(width, height);

  // Every band of every channel, decoded independently.
  std::vector<std::vector<int16_t>> bands(size_t{kChannels} * kSubbands);
  for_each_task(bands.size(), threads, [&](size_t k) {
    // k = 23 is channel 2, subband 3.
    const int c = static_cast<int>(k / kSubbands), sb = static_cast<int>(k % kSubbands);
    const auto level = static_cast<size_t>(kLevelOf[sb]);
    const Codeblock& b = layout.blocks[static_cast<size_t>(c)][static_cast<size_t>(sb)];
    BandShape shape{s.w[level], s.h[level], "channel " + std::to_string(c) + " subband " + std::to_string(sb)};
    // resize fills the band with zeros, which decode_highpass relies on, since it skips over zero
    // coefficients without writing them.
    bands[k].resize(size_t{shape.width} * shape.height);
    if (sb == 0)
      decode_lowpass(data + b.offset, b.size, shape, b.lowpass_precision, bands[k].data());
    else
      decode_highpass(data + b.offset, b.size, shape, b.quantization, bands[k].data());
  });

  // Each channel up its three levels into its component array.
  std::vector<std::vector<int16_t>> components(kChannels);
  for_each_task(kChannels, threads, [&](size_t c) {
    std::vector<int16_t> ll = std::move(bands[c * kSubbands]);
    for (int level = 2; level >= 0; --level) {
      const auto k = static_cast<size_t>(level);
      // The three highpass bands of this level: for channel 1 at level 1, first = 10 + 1 + 3 = 14,
      // that channel's subband 4.
      const size_t first = c * kSubbands + 1 + 3 * static_cast<size_t>(2 - level);
      // The result serves as the lowpass input of the next larger level, so it takes that level's
      // band size; level 0 yields the component array.
      const uint32_t ow = level == 0 ? s.cw : s.w[k - 1], oh = level == 0 ? s.ch : s.h[k - 1];
      std::vector<int16_t> next(size_t{ow} * oh);
      inverse_level({ll.data(), bands[first].data(), bands[first + 1].data(), bands[first + 2].data(), s.w[k],
                     s.h[k]},
                    layout.prescale_of(level), ow, oh, next.data());
      // Swapping with an empty vector releases the memory at once, where clear() would keep the
      // capacity.
      for (size_t b = first; b < first + 3; ++b) std::vector<int16_t>().swap(bands[b]);
      ll = std::move(next);
    }
    components[c] = std::move(ll);
  });

  // The channels back to the mosaic, in bands of rows; 14-bit output: the
  // curve's 16 bits shifted right by 2.
  std::array<uint16_t, 4096> table;
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(curve_table()[i] >> 2);
  // The sums below can leave 0..4095, so they are clamped before indexing.
  const auto f = [&](int32_t x) { return table[static_cast<size_t>(std::clamp(x, 0, 4095))]; };
  const size_t strips = std::max<size_t>(1, std::min<size_t>(64, s.ch / 16));
  for_each_task(strips, threads, [&](size_t k) {
    // A strip ends where the next one starts, so no row is missed or done twice: 100 rows make 6
    // strips, the first two being 0..15 and 16..32.
    const uint32_t r0 = static_cast<uint32_t>(s.ch * k / strips), r1 = static_cast<uint32_t>(s.ch * (k + 1) / strips);
    for (uint32_t r = r0; r < r1; ++r) {
      uint16_t* top = out + size_t{2 * r} * width;
      uint16_t* bottom = top + width;
      const size_t at = size_t{r} * s.cw;
      for (uint32_t c = 0; c < s.cw; ++c) {
        // The last three components are differences stored with 2048 added. With gs = 1000, a
        // stored 2148 for rg means 100 and gives table index 1200; a stored 2038 for gd means -10
        // and gives 990 in the top row and 1010 in the bottom one.
        const int32_t gs = components[0][at + c], rg = components[1][at + c] - 2048;
        const int32_t bg = components[2][at + c] - 2048, gd = components[3][at + c] - 2048;
        top[2 * c] = f(gs + 2 * rg);
        top[2 * c + 1] = f(gs + gd);
        bottom[2 * c] = f(gs - gd);
        bottom[2 * c + 1] = f(gs + 2 * bg);
      }
    }
  });
}

}  // namespace dng::vc5
