/*
 * Repairs bad samples of a one-plane colour filter mosaic from neighbours of the same colour. The
 * constant variant finds bad samples by value, collects all estimates and writes them at the end.
 * The list variant takes single points first and rectangles second, writing in place: a point's
 * estimate skips listed and covered samples, and a rectangle's estimate skips covered ones, so
 * neither pass reads a value it has written itself. Coverage answers which samples the rectangles
 * hold, and Arithmetic hides the difference between 16-bit codes and floats.
 */
#include "opcodes/BadPixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace dng::opcodes {
namespace {

struct Offset {
  int dr, dc;
};

// Green sits where row + col has one parity, and phase + phase / 2 picks which. Phases 0 to 3 add
// 0, 1, 3 and 4, so the sample at 0, 0 is green for phases 0 and 3 only.
bool is_green(int64_t row, int64_t col, uint32_t phase) {
  return ((row + col + phase + phase / 2) & 1) == 0;
}

// Sums of neighbours and their rounded mean, in 16-bit codes or floats.
template <class T>
struct Arithmetic;
template <>
struct Arithmetic<uint16_t> {
  using Sum = int64_t;
  // Adding half the divisor rounds to nearest with halves going up: a sum of 10 over 4 samples
  // gives 12 / 4 = 3. n must not be zero.
  static uint16_t mean(Sum s, int64_t n) { return static_cast<uint16_t>((s + n / 2) / n); }
  // Each of the k directions adds a pair of samples, so the divisor is 2k and half of it is k.
  static uint16_t directional(Sum e, int64_t k) { return static_cast<uint16_t>((e + k) / (2 * k)); }
  // Truncation loses nothing here, as gradients are whole numbers: a minimum of 5 gives 7, and no
  // gradient lies between 7 and 7.5.
  static Sum keep_limit(Sum g_min) { return 3 * g_min / 2; }
  static bool equals_code(uint16_t v, uint32_t code) { return v == code; }
};
template <>
struct Arithmetic<float> {
  using Sum = double;
  static float mean(Sum s, int64_t n) { return static_cast<float>(s / static_cast<double>(n)); }
  static float directional(Sum e, int64_t k) { return static_cast<float>(e / static_cast<double>(2 * k)); }
  static Sum keep_limit(Sum g_min) { return 1.5 * g_min; }
  static bool equals_code(float v, uint32_t code) {
    // The sign test keeps out small negative values, which would otherwise round to code 0. A
    // sample of 0.5 scales to 32767.5 and matches code 32768.
    return v >= 0 && std::floor(static_cast<double>(v) * 65535.0 + 0.5) == static_cast<double>(code);
  }
};

// Reads with the border 2x2 block repeated outside the image, so a sample's
// neighbours keep their colours.
template <class T>
T border_read(const ImageView<T>& im, int64_t r, int64_t c) {
  const auto fold = [](int64_t v, uint64_t n) -> uint64_t {
    // Keeps the parity of the position, and with it the colour: -1 reads 1 and -2 reads 0. An axis
    // of length 1 has only position 0 to offer.
    if (v < 0) return static_cast<uint64_t>(v & 1) < n ? static_cast<uint64_t>(v & 1) : 0;
    if (static_cast<uint64_t>(v) >= n) {
      // The last two positions repeat past the end: with n = 10, position 10 reads 8 and 11 reads
      // 9. The min matters only when n is 1.
      const uint64_t base = n >= 2 ? n - 2 : 0;
      return std::min<uint64_t>(base + (static_cast<uint64_t>(v - static_cast<int64_t>(n)) & 1), n - 1);
    }
    return static_cast<uint64_t>(v);
  };
  return im.at(fold(r, im.height), fold(c, im.width), 0);
}

template <class T>
bool inside(const ImageView<T>& im, int64_t r, int64_t c) {
  return r >= 0 && c >= 0 && static_cast<uint64_t>(r) < im.height && static_cast<uint64_t>(c) < im.width;
}

// Which samples lie inside a rect of the list, and which of those have a
// sample outside every rect within 4 rows and columns (the farthest a rect's
// estimate looks). Rows are swept once with the rects that span them, so any
// number of rects costs a few passes, and a sample deep inside the rects
// costs nothing more.
class Coverage {
 public:
  template <class T>
  Coverage(const ImageView<T>& im, const std::vector<std::array<int32_t, 4>>& rects) : w_(im.width), h_(im.height) {
    struct Span {
      uint64_t top, bottom, left, right;
    };
    std::vector<Span> spans;
    const auto cl = [](int64_t v, uint64_t n) { return static_cast<uint64_t>(std::clamp<int64_t>(v, 0, static_cast<int64_t>(n))); };
    for (const auto& r : rects) {
      // The array order is top, left, bottom, right, with bottom and right exclusive. Clamping to
      // the image keeps every index below in range, and a rect left empty is dropped.
      const Span s{cl(r[0], h_), cl(r[2], h_), cl(r[1], w_), cl(r[3], w_)};
      if (s.top < s.bottom && s.left < s.right) spans.push_back(s);
    }
    // flags_ stays empty in this case, which makes any() and every query false at no cost in
    // memory.
    if (spans.empty()) return;
    // These pointers stay valid because spans does not grow any more.
    std::vector<const Span*> by_top, by_bottom;
    for (const Span& s : spans) by_top.push_back(&s), by_bottom.push_back(&s);
    std::sort(by_top.begin(), by_top.end(), [](const Span* a, const Span* b) { return a->top < b->top; });
    std::sort(by_bottom.begin(), by_bottom.end(), [](const Span* a, const Span* b) { return a->bottom < b->bottom; });
    flags_.assign(h_ * w_, 0);
    // A rect over columns 2..5 adds 1 at column 2 and takes 1 away at 5, so the running sum is
    // positive over 2, 3 and 4. The extra entry takes the right edge of rects that reach the
    // image's last column.
    std::vector<int32_t> open(w_ + 1, 0);  // column differences of the rects spanning this row
    size_t next_top = 0, next_bottom = 0;
    for (uint64_t y = 0; y < h_; ++y) {
      // A rect is closed on the row equal to its exclusive bottom. It was opened on an earlier
      // row, since its top is smaller, so the differences always balance.
      for (; next_bottom < by_bottom.size() && by_bottom[next_bottom]->bottom <= y; ++next_bottom)
        open[by_bottom[next_bottom]->left] -= 1, open[by_bottom[next_bottom]->right] += 1;
      for (; next_top < by_top.size() && by_top[next_top]->top <= y; ++next_top)
        open[by_top[next_top]->left] += 1, open[by_top[next_top]->right] -= 1;
      int32_t run = 0;
      uint8_t* row = &flags_[y * w_];
      for (uint64_t x = 0; x < w_; ++x) {
        run += open[x];
        row[x] = run > 0 ? kCovered : 0;
      }
    }
    // Needs the covered bit of the whole image, so it can only run after the sweep.
    mark_near_outside();
  }
  bool any() const { return !flags_.empty(); }
  bool at(int64_t r, int64_t c) const { return flag(r, c, kCovered); }
  // Covered, with a sample outside every rect among its 9x9 neighbours.
  bool near_outside(int64_t r, int64_t c) const { return flag(r, c, kNearOutside); }

 private:
  static constexpr uint8_t kCovered = 1, kRowNear = 2, kNearOutside = 4;
  // Must be no less than the largest row or column offset in rect_sets, or samples that do have an
  // estimate would be passed over.
  static constexpr uint64_t kReach = 4;

  bool flag(int64_t r, int64_t c, uint8_t f) const {
    return any() && r >= 0 && c >= 0 && static_cast<uint64_t>(r) < h_ && static_cast<uint64_t>(c) < w_ &&
           (flags_[static_cast<uint64_t>(r) * w_ + static_cast<uint64_t>(c)] & f) != 0;
  }

  // Running counts of uncovered samples, along each row, then down each column.
  void mark_near_outside() {
    for (uint64_t y = 0; y < h_; ++y) {
      uint8_t* row = &flags_[y * w_];
      const auto outside = [&](uint64_t x) { return (row[x] & kCovered) == 0 ? 1 : 0; };
      int64_t n = 0;
      // Primes the window with columns 0 to 3; the loop below adds column x + 4 before it tests x
      // and drops x - 4 afterwards, so n covers x - 4 to x + 4 clipped to the row.
      for (uint64_t x = 0; x < std::min(w_, kReach); ++x) n += outside(x);
      for (uint64_t x = 0; x < w_; ++x) {
        if (x + kReach < w_) n += outside(x + kReach);
        // Setting this bit in place is harmless to the count, which looks only at kCovered.
        if (n > 0) row[x] |= kRowNear;
        if (x >= kReach) n -= outside(x - kReach);
      }
    }
    // n[x] counts the rows from y - 4 to y + 4 that have kRowNear at column x, which turns the row
    // windows into a 9x9 block. For a 20x20 rect well inside the image, the outer four rows and
    // columns get marked and the inner 12x12 samples do not.
    std::vector<int32_t> n(w_, 0);
    const auto add_row = [&](uint64_t y, int32_t sign) {
      const uint8_t* row = &flags_[y * w_];
      for (uint64_t x = 0; x < w_; ++x) n[x] += (row[x] & kRowNear) ? sign : 0;
    };
    for (uint64_t y = 0; y < std::min(h_, kReach); ++y) add_row(y, 1);
    for (uint64_t y = 0; y < h_; ++y) {
      if (y + kReach < h_) add_row(y + kReach, 1);
      uint8_t* row = &flags_[y * w_];
      for (uint64_t x = 0; x < w_; ++x)
        if ((row[x] & kCovered) && n[x] > 0) row[x] |= kNearOutside;
      // Takes off exactly what was added for that row, because kRowNear no longer changes in this
      // loop.
      if (y >= kReach) add_row(y - kReach, -1);
    }
  }

  uint64_t w_, h_;
  std::vector<uint8_t> flags_;
};

// The eight directions' pairs: the estimate pair first, then the gradient pairs.
struct Direction {
  Offset e1, e2;
  std::vector<std::pair<Offset, Offset>> gradient;
};

// For a green centre. The diagonal estimates can use the samples one step away, which are green
// too. Each direction has seven gradient pairs, so the sums compare without scaling, and both
// samples of a pair have the same colour.
const std::array<Direction, 4>& green_directions() {
  static const std::array<Direction, 4> d = {{
      {{-2, 0}, {2, 0}, {{{-2, 0}, {2, 0}}, {{-1, -1}, {1, -1}}, {{-1, 1}, {1, 1}}, {{-2, -1}, {0, -1}},
                         {{-2, 1}, {0, 1}}, {{0, -1}, {2, -1}}, {{0, 1}, {2, 1}}}},
      {{-1, -1}, {1, 1}, {{{-1, -1}, {1, 1}}, {{-2, 0}, {0, 2}}, {{0, -2}, {2, 0}}, {{-2, -1}, {0, 1}},
                          {{-1, -2}, {1, 0}}, {{-1, 0}, {1, 2}}, {{0, -1}, {2, 1}}}},
      {{0, -2}, {0, 2}, {{{0, -2}, {0, 2}}, {{-1, -1}, {-1, 1}}, {{1, -1}, {1, 1}}, {{-1, -2}, {-1, 0}},
                         {{1, -2}, {1, 0}}, {{-1, 0}, {-1, 2}}, {{1, 0}, {1, 2}}}},
      {{-1, 1}, {1, -1}, {{{-1, 1}, {1, -1}}, {{-2, 0}, {0, -2}}, {{0, 2}, {2, 0}}, {{-2, 1}, {0, -1}},
                          {{-1, 2}, {1, 0}}, {{-1, 0}, {1, -2}}, {{0, 1}, {2, -1}}}},
  }};
  return d;
}

// For a red or blue centre. A diagonal step of one lands on the other of these two colours, so the
// diagonal estimate pairs lie two steps out. Each direction has eight gradient pairs.
const std::array<Direction, 4>& red_blue_directions() {
  static const std::array<Direction, 4> d = {{
      {{-2, 0}, {2, 0}, {{{-2, 0}, {2, 0}}, {{-1, 0}, {1, 0}}, {{-2, -1}, {0, -1}}, {{0, -1}, {2, -1}},
                         {{-2, 1}, {0, 1}}, {{0, 1}, {2, 1}}, {{-1, -1}, {1, -1}}, {{-1, 1}, {1, 1}}}},
      {{-2, -2}, {2, 2}, {{{-2, -2}, {2, 2}}, {{-1, -1}, {1, 1}}, {{-2, -1}, {0, 1}}, {{-1, -2}, {1, 0}},
                          {{-1, 0}, {1, 2}}, {{0, -1}, {2, 1}}, {{-2, 0}, {0, 2}}, {{0, -2}, {2, 0}}}},
      {{0, -2}, {0, 2}, {{{0, -2}, {0, 2}}, {{0, -1}, {0, 1}}, {{-1, -2}, {-1, 0}}, {{-1, 0}, {-1, 2}},
                         {{1, -2}, {1, 0}}, {{1, 0}, {1, 2}}, {{-1, -1}, {-1, 1}}, {{1, -1}, {1, 1}}}},
      {{-2, 2}, {2, -2}, {{{-2, 2}, {2, -2}}, {{-1, 1}, {1, -1}}, {{-2, 1}, {0, -1}}, {{-1, 2}, {1, 0}},
                          {{-1, 0}, {1, -2}}, {{0, 1}, {2, -1}}, {{-2, 0}, {0, -2}}, {{0, 2}, {2, 0}}}},
  }};
  return d;
}

// The directional estimate of an isolated sample at least 2 from every edge.
template <class T>
T directional(const ImageView<T>& im, int64_t r, int64_t c, bool green) {
  using A = Arithmetic<T>;
  using Sum = typename A::Sum;
  // Reads without a bounds check: the tables reach two rows and columns away, which is why the
  // caller must keep that margin.
  const auto v = [&](Offset o) { return static_cast<Sum>(im.at(static_cast<uint64_t>(r + o.dr), static_cast<uint64_t>(c + o.dc), 0)); };
  const auto& dirs = green ? green_directions() : red_blue_directions();
  std::array<Sum, 4> e{}, g{};
  for (size_t i = 0; i < 4; ++i) {
    e[i] = v(dirs[i].e1) + v(dirs[i].e2);
    for (const auto& [a, b] : dirs[i].gradient) {
      const Sum d = v(a) - v(b);
      g[i] += d < 0 ? -d : d;
    }
  }
  // The smoothest directions win: those whose gradient is at most one and a half times the
  // smallest are averaged. With gradients 10, 14, 16 and 40 the limit is 15, so the first two are
  // kept and their four samples averaged.
  const Sum limit = A::keep_limit(*std::min_element(g.begin(), g.end()));
  Sum sum = 0;
  int64_t kept = 0;
  for (size_t i = 0; i < 4; ++i)
    if (g[i] <= limit) sum += e[i], ++kept;
  return A::directional(sum, kept);
}

// The rounded mean of the first set of offsets with a valid neighbour.
template <class T, class Valid>
bool mean_of_first_set(const ImageView<T>& im, int64_t r, int64_t c, bool green,
                       const std::vector<std::pair<std::vector<Offset>, bool>>& sets, Valid&& valid, T& out) {
  using A = Arithmetic<T>;
  for (const auto& [offsets, greens_only] : sets) {
    // Offsets in these sets join samples of the same colour only when the centre is green; from
    // red they would reach blue.
    if (greens_only && !green) continue;
    typename A::Sum sum = 0;
    int64_t n = 0;
    for (Offset o : offsets) {
      const int64_t rr = r + o.dr, cc = c + o.dc;
      if (!inside(im, rr, cc) || !valid(rr, cc)) continue;
      sum += static_cast<typename A::Sum>(im.at(static_cast<uint64_t>(rr), static_cast<uint64_t>(cc), 0));
      ++n;
    }
    // A nearer set with even one valid neighbour ends the search. If no set has one, out is left
    // untouched and the caller must not read it.
    if (n > 0) {
      out = A::mean(sum, n);
      return true;
    }
  }
  return false;
}

std::vector<Offset> ring(std::initializer_list<Offset> base) {
  // Every sign combination of each offset, without repeats.
  std::vector<Offset> out;
  for (Offset o : base)
    for (int sr : {-1, 1})
      for (int sc : {-1, 1}) {
        const Offset x{o.dr * sr, o.dc * sc};
        // A zero component gives the same offset for both signs, and a repeat would count that
        // neighbour twice in the mean. 2, 0 and 0, 2 together yield four offsets.
        if (std::none_of(out.begin(), out.end(), [&](Offset y) { return y.dr == x.dr && y.dc == x.dc; }))
          out.push_back(x);
      }
  return out;
}

const std::vector<std::pair<std::vector<Offset>, bool>>& point_sets() {
  static const std::vector<std::pair<std::vector<Offset>, bool>> s = {
      {ring({{1, 1}}), true}, {ring({{2, 0}, {0, 2}}), false}, {ring({{2, 2}}), false}};
  return s;
}

// Sets run from near to far, with squared distances 2, 4, 8, 10, 16, 18, 20 and 32. The first
// three are those of point_sets.
const std::vector<std::pair<std::vector<Offset>, bool>>& rect_sets() {
  static const std::vector<std::pair<std::vector<Offset>, bool>> s = {
      {ring({{1, 1}}), true},          {ring({{2, 0}, {0, 2}}), false}, {ring({{2, 2}}), false},
      {ring({{1, 3}, {3, 1}}), true},  {ring({{4, 0}, {0, 4}}), false}, {ring({{3, 3}}), true},
      {ring({{2, 4}, {4, 2}}), false}, {ring({{4, 4}}), false}};
  return s;
}

}  // namespace

template <class T>
void fix_bad_pixels_constant(const FixBadPixelsConstant& op, const ImageView<T>& im) {
  using A = Arithmetic<T>;
  // Estimates read the image as it came: fixes are written once all are known.
  std::vector<std::pair<uint64_t, T>> fixes;
  for (uint64_t r = 0; r < im.height; ++r)
    for (uint64_t c = 0; c < im.width; ++c) {
      if (!A::equals_code(im.at(r, c, 0), op.constant)) continue;
      const auto rr = static_cast<int64_t>(r), cc = static_cast<int64_t>(c);
      const bool green = is_green(rr, cc, op.bayer_phase);
      static const std::vector<Offset> diagonal = ring({{1, 1}}), cross = ring({{2, 0}, {0, 2}});
      typename A::Sum sum = 0;
      int64_t n = 0;
      for (Offset o : green ? diagonal : cross) {
        const T v = border_read(im, rr + o.dr, cc + o.dc);
        // A neighbour that is bad itself must not enter the mean. If all four are bad, n stays 0
        // and the sample keeps its value.
        if (A::equals_code(v, op.constant)) continue;
        sum += static_cast<typename A::Sum>(v);
        ++n;
      }
      if (n > 0) fixes.emplace_back(r * im.stride + c, A::mean(sum, n));
    }
  for (const auto& [at, v] : fixes) im.data[at] = v;
}

template <class T>
void fix_bad_pixels_list(const FixBadPixelsList& op, const ImageView<T>& im) {
  const Coverage covered(im, op.rects);
  std::vector<std::array<int32_t, 2>> points = op.points;
  // Sorting by row, then column, is what the binary search in listed relies on; removing
  // duplicates means each point is estimated once.
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  const auto listed = [&](int64_t r, int64_t c) {
    return std::binary_search(points.begin(), points.end(),
                              std::array<int32_t, 2>{static_cast<int32_t>(r), static_cast<int32_t>(c)});
  };
  const auto valid = [&](int64_t r, int64_t c) { return !listed(r, c) && !covered.at(r, c); };
  for (const auto& p : points) {
    const int64_t r = p[0], c = p[1];
    if (!inside(im, r, c)) continue;
    bool isolated = true;
    // The directional estimate reads the 5x5 block around the point, so one other listed point in
    // it rules that estimate out. The centre is exempt, being listed itself.
    for (int dr = -2; dr <= 2 && isolated; ++dr)
      for (int dc = -2; dc <= 2 && isolated; ++dc)
        if ((dr || dc) && listed(r + dr, c + dc)) isolated = false;
    // Here the centre is tested too, so a point inside a rect is never isolated.
    for (int dr = -2; dr <= 2 && isolated; ++dr)
      for (int dc = -2; dc <= 2 && isolated; ++dc)
        if (covered.at(r + dr, c + dc)) isolated = false;
    const bool green = is_green(r, c, op.bayer_phase);
    T& sample = im.at(static_cast<uint64_t>(r), static_cast<uint64_t>(c), 0);
    // Every offset of two must stay inside: with a height of 5, only row 2 qualifies.
    if (isolated && r >= 2 && c >= 2 && static_cast<uint64_t>(r) + 2 < im.height &&
        static_cast<uint64_t>(c) + 2 < im.width) {
      sample = directional(im, r, c, green);
    } else {
      T v;
      if (mean_of_first_set(im, r, c, green, point_sets(), valid, v)) sample = v;
    }
  }
  if (!covered.any()) return;
  // A rect's samples take only samples outside every rect, so each covered
  // sample is estimated once, whatever the rects' overlaps and order.
  const auto outside_rects = [&](int64_t r, int64_t c) { return !covered.at(r, c); };
  for (uint64_t r = 0; r < im.height; ++r)
    for (uint64_t c = 0; c < im.width; ++c) {
      const auto rr = static_cast<int64_t>(r), cc = static_cast<int64_t>(c);
      if (!covered.near_outside(rr, cc)) continue;  // no estimate within reach: left as it is
      T v;
      if (mean_of_first_set(im, rr, cc, is_green(rr, cc, op.bayer_phase), rect_sets(), outside_rects, v))
        im.at(r, c, 0) = v;
    }
}

// The templates are defined in this source file, so other files can link only against the sample
// types instantiated here.
template void fix_bad_pixels_constant(const FixBadPixelsConstant&, const ImageView<uint16_t>&);
template void fix_bad_pixels_constant(const FixBadPixelsConstant&, const ImageView<float>&);
template void fix_bad_pixels_list(const FixBadPixelsList&, const ImageView<uint16_t>&);
template void fix_bad_pixels_list(const FixBadPixelsList&, const ImageView<float>&);

}  // namespace dng::opcodes
