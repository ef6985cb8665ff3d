#include "linear/Stage2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dng/RowBands.h"
#include "io/Errors.h"
#include "linear/Levels.h"
#include "opcodes/ApplyList.h"
#include "opcodes/OpcodeList.h"

namespace dng {
namespace {

using opcodes::ImageView;

opcodes::OpcodeList parse_list(const std::vector<uint8_t>& bytes, const std::string& name) {
  if (bytes.empty()) return {};
  try {
    return opcodes::parse_opcode_list(bytes.data(), bytes.size());
  } catch (const ParseError& e) {
    throw FormatError(name + ": " + e.what());
  }
}

// 65536-entry tables of the planes that use one, shared by planes with the
// same levels. Past kMax distinct ones (an image of thousands of planes, each
// its own white) the planes without one compute each sample instead, so the
// tables never cost more than the image.
template <class V>
class PlaneTables {
 public:
  static constexpr size_t kMax = 16;
  template <class Uses, class Key, class Value>
  PlaneTables(const Levels& L, Uses&& uses, Key&& key, Value&& value) : which_(L.planes, -1) {
    std::vector<std::pair<double, double>> keys;
    for (uint64_t p = 0; p < L.planes; ++p) {
      if (!uses(p)) continue;
      const std::pair<double, double> k = key(p);
      const auto found = std::find(keys.begin(), keys.end(), k);
      if (found != keys.end()) {
        which_[p] = static_cast<int>(found - keys.begin());
      } else if (keys.size() < kMax) {
        keys.push_back(k);
        std::vector<V>& t = tables_.emplace_back(65536);
        for (uint32_t v = 0; v < 65536; ++v) t[v] = value(p, v);
        which_[p] = static_cast<int>(keys.size() - 1);
      }
    }
  }
  // The plane's table, or null when it has none.
  const V* of(uint64_t p) const { return which_[p] < 0 ? nullptr : tables_[static_cast<size_t>(which_[p])].data(); }

 private:
  std::vector<int> which_;
  std::vector<std::vector<V>> tables_;
};

// Stored code -> linearized code, from the LinearizationTable when there is one.
std::vector<double> linearized_codes(const DngImage& image) {
  std::vector<double> l(65536);
  const std::vector<uint16_t>& t = image.linearization_table;
  for (uint32_t v = 0; v < 65536; ++v) l[v] = t.empty() ? v : t[std::min<size_t>(v, t.size() - 1)];
  return l;
}

// The reference's 16-bit stage 2: rounding to 65535 steps of the range for a
// constant black, else 8 fraction bits of fixed point.
void pass_16bit(const ImageView<uint16_t>& src, const Levels& L, const std::vector<double>& codes,
                const ImageView<uint16_t>& dst, unsigned threads) {
  const uint64_t planes = L.planes, w = L.width;
  const auto r = [](double x) { return static_cast<int64_t>(std::round(x)); };
  // Per plane: a constant black maps codes straight to results, else codes
  // go to fixed point first. Planes with equal levels share a table.
  const auto direct_of = [&](uint64_t p, uint32_t v) {
    const PlaneLevels& pl = L.plane[p];
    return static_cast<uint16_t>(r(65535.0 * std::clamp(pl.scale * (codes[v] - pl.constant), 0.0, 1.0)));
  };
  const auto fixed_of = [&](uint64_t p, uint32_t v) { return r(256.0 * 65535.0 * L.plane[p].scale * codes[v]); };
  const PlaneTables<uint16_t> direct(L, [&](uint64_t p) { return L.constant_black(p); },
                                     [&](uint64_t p) { return std::pair{L.plane[p].scale, L.plane[p].constant}; },
                                     direct_of);
  const PlaneTables<int64_t> fixed(L, [&](uint64_t p) { return !L.constant_black(p); },
                                   [&](uint64_t p) { return std::pair{L.plane[p].scale, 0.0}; }, fixed_of);
  std::vector<std::vector<int64_t>> rows(planes), cols(planes);
  for (uint64_t p = 0; p < planes; ++p) {
    if (L.constant_black(p)) continue;
    const double k = 256.0 * 65535.0 * L.plane[p].scale;
    for (double b : L.plane[p].row) rows[p].push_back(r(k * b));
    for (double b : L.plane[p].column) cols[p].push_back(r(k * b));
  }
  for_rows(L.height, threads, [&](uint64_t y0, uint64_t y1) {
    for (uint64_t i = y0; i < y1; ++i) {
      const uint16_t* in = src.row(i);
      uint16_t* out = dst.row(i);
      for (uint64_t p = 0; p < planes; ++p) {
        if (L.constant_black(p)) {
          if (const uint16_t* t = direct.of(p)) {
            for (uint64_t j = 0; j < w; ++j) out[j * planes + p] = t[in[j * planes + p]];
          } else {
            for (uint64_t j = 0; j < w; ++j) out[j * planes + p] = direct_of(p, in[j * planes + p]);
          }
          continue;
        }
        const int64_t* a = fixed.of(p);
        const int64_t k1 = rows[p].empty() ? 0 : rows[p][i];
        const int64_t* k2 = cols[p].empty() ? nullptr : cols[p].data() + (i % L.phase_rows) * w;
        for (uint64_t j = 0; j < w; ++j) {
          const uint16_t c = in[j * planes + p];
          const int64_t v = ((a ? a[c] : fixed_of(p, c)) - k1 - (k2 ? k2[j] : 0) + 128) >> 8;
          out[j * planes + p] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
        }
      }
    }
  });
}

// The same values in float32, without 16-bit steps: (L(v) - K1 - K2) * s,
// by arithmetic where there is no linearization table.
void pass_float(const ImageView<uint16_t>& src, const Levels& L, const std::vector<double>& codes, bool table,
                const ImageView<float>& dst, bool clip, unsigned threads) {
  const uint64_t planes = L.planes, w = L.width;
  std::vector<std::vector<float>> rows(planes), cols(planes);
  std::vector<float> scale(planes), base(planes);
  const auto scaled_of = [&](uint64_t p, uint32_t v) { return static_cast<float>(codes[v] * L.plane[p].scale); };
  const PlaneTables<float> scaled(L, [table](uint64_t) { return table; },
                                  [&](uint64_t p) { return std::pair{L.plane[p].scale, 0.0}; }, scaled_of);
  for (uint64_t p = 0; p < planes; ++p) {
    const PlaneLevels& pl = L.plane[p];
    scale[p] = static_cast<float>(pl.scale);
    base[p] = static_cast<float>((L.constant_black(p) ? pl.constant : 0.0) * pl.scale);
    for (double b : pl.row) rows[p].push_back(static_cast<float>(b * pl.scale));
    for (double b : pl.column) cols[p].push_back(static_cast<float>(b * pl.scale));
  }
  for_rows(L.height, threads, [&](uint64_t y0, uint64_t y1) {
    std::vector<float> black(w);
    for (uint64_t i = y0; i < y1; ++i) {
      const uint16_t* in = src.row(i);
      float* out = dst.row(i);
      for (uint64_t p = 0; p < planes; ++p) {
        // The black of each sample of the row, then one pass over it.
        const float k1 = base[p] + (rows[p].empty() ? 0.0f : rows[p][i]);
        if (cols[p].empty()) {
          std::fill(black.begin(), black.end(), k1);
        } else {
          const float* k2 = cols[p].data() + (i % L.phase_rows) * w;
          for (uint64_t j = 0; j < w; ++j) black[j] = k1 + k2[j];
        }
        const float s = scale[p];
        const float* t = scaled.of(p);
        const float lo = clip ? 0.0f : -HUGE_VALF, hi = clip ? 1.0f : HUGE_VALF;
        if (!table && cols[p].empty() && planes == 1) {
          // The common case, a constant black per row: one multiply-add a sample.
          for (uint64_t j = 0; j < w; ++j) out[j] = std::clamp(static_cast<float>(in[j]) * s - k1, lo, hi);
        } else if (t) {
          for (uint64_t j = 0; j < w; ++j) out[j * planes + p] = std::clamp(t[in[j * planes + p]] - black[j], lo, hi);
        } else if (table) {
          for (uint64_t j = 0; j < w; ++j)
            out[j * planes + p] = std::clamp(scaled_of(p, in[j * planes + p]) - black[j], lo, hi);
        } else {
          for (uint64_t j = 0; j < w; ++j)
            out[j * planes + p] = std::clamp(static_cast<float>(in[j * planes + p]) * s - black[j], lo, hi);
        }
      }
    }
  });
}

// Float samples: (v - K1 - K2) * s, never clamped (values past white are
// what HDR files hold); 16-bit results take them in 65535 steps of [0, 1].
template <class T>
void pass_from_floats(const ImageView<float>& src, const Levels& L, const ImageView<T>& dst, unsigned threads) {
  const uint64_t planes = L.planes, w = L.width;
  for_rows(L.height, threads, [&](uint64_t y0, uint64_t y1) {
    for (uint64_t i = y0; i < y1; ++i) {
      const float* in = src.row(i);
      T* out = dst.row(i);
      for (uint64_t p = 0; p < planes; ++p) {
        const PlaneLevels& pl = L.plane[p];
        for (uint64_t j = 0; j < w; ++j) {
          const double v = (static_cast<double>(in[j * planes + p]) - L.black(i, j, p)) * pl.scale;
          if constexpr (std::is_same_v<T, float>) {
            out[j * planes + p] = static_cast<float>(v);
          } else {
            out[j * planes + p] = static_cast<uint16_t>(std::floor(65535.0 * std::clamp(v, 0.0, 1.0) + 0.5));
          }
        }
      }
    }
  });
}

// OpcodeList2, then the result into memory of its final size. opcode_clip:
// the opcodes' own clamps; clip: the result held in [0, 1] after them.
template <class T>
LinearShape finish(ImageView<T> stage2, std::vector<T>& own, const opcodes::OpcodeList& list2, bool opcode_clip,
                   bool clip, float code_unit, uint64_t file_bytes, const LinearAllocator& allocate,
                   unsigned threads) {
  opcodes::ApplyContext context;
  context.clip = opcode_clip;
  context.file_bytes = file_bytes;
  context.code_unit = code_unit;
  context.for_rows = [threads](uint64_t n, const std::function<void(uint64_t, uint64_t)>& body) {
    for_rows(n, threads, body);
  };
  opcodes::apply_opcode_list(list2, stage2, context, "OpcodeList2");
  if constexpr (std::is_same_v<T, float>) {
    // The pass left every value in [0, 1]; only opcodes can have moved them.
    if (clip && !list2.empty())
      for_rows(stage2.height, threads, [&](uint64_t y0, uint64_t y1) {
        for (uint64_t y = y0; y < y1; ++y) {
          float* row = stage2.row(y);
          for (uint64_t k = 0; k < stage2.width * stage2.planes; ++k)
            row[k] = std::isnan(row[k]) ? 0.0f : std::clamp(row[k], 0.0f, 1.0f);
        }
      });
  }
  if (!own.empty()) {
    // Trimmed: the rows go to memory of the final size.
    T* out = static_cast<T*>(allocate(stage2.width, stage2.height, stage2.planes));
    const uint64_t n = stage2.width * stage2.planes;
    for (uint64_t y = 0; y < stage2.height; ++y) std::memcpy(out + y * n, stage2.row(y), n * sizeof(T));
  }
  return {stage2.width, stage2.height, stage2.planes};
}

// Stage 2 from stored samples S (16-bit codes or floats) into T.
template <class T, class S>
LinearShape stage2_of(const ImageView<S>& active, const Levels& L, const std::vector<double>& codes, bool table,
                      const opcodes::OpcodeList& list2, uint64_t file_bytes, const LinearOptions& options,
                      const LinearAllocator& allocate) {
  const bool trims = std::any_of(list2.begin(), list2.end(), [](const opcodes::Opcode& op) {
    return op.id == opcodes::kTrimBounds;
  });
  std::vector<T> own;
  T* data;
  if (trims) {
    own.resize(L.width * L.height * L.planes);
    data = own.data();
  } else {
    data = static_cast<T*>(allocate(L.width, L.height, L.planes));
  }
  const ImageView<T> out{data, L.width, L.height, L.planes, L.width * L.planes};
  constexpr bool from_floats = std::is_same_v<S, float>;
  if constexpr (from_floats) {
    pass_from_floats(active, L, out, options.threads);
  } else if constexpr (std::is_same_v<T, float>) {
    pass_float(active, L, codes, table, out, options.clip, options.threads);
  } else {
    pass_16bit(active, L, codes, out, options.threads);
  }
  // Delta values are 16-bit codes for images of codes, plain numbers for floats.
  return finish(out, own, list2, options.clip, options.clip && !from_floats, from_floats ? 1.0f : 1.0f / 65535.0f,
                file_bytes, allocate, options.threads);
}

// The active area of the stored image, after OpcodeList1.
template <class S>
ImageView<S> active_area(const DngImage& image, ImageView<S> stored) {
  if (!image.has_active_area) return stored;
  const auto& a = image.active_area;  // top, left, bottom, right
  if (a[0] >= a[2] || a[1] >= a[3] || a[2] > stored.height || a[3] > stored.width)
    throw FormatError("ActiveArea (" + std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " +
                      std::to_string(a[2]) + ", " + std::to_string(a[3]) + ") is not inside the " +
                      std::to_string(stored.width) + "x" + std::to_string(stored.height) + " image");
  stored.data = stored.row(a[0]) + uint64_t{a[1]} * stored.planes;
  stored.width = a[3] - a[1];
  stored.height = a[2] - a[0];
  return stored;
}

template <class S>
LinearShape linearize_from(DngImage& image, ImageView<S> stored, const LinearOptions& options,
                           const LinearAllocator& allocate) {
  if (stored.width == 0 || stored.height == 0) {
    // No sample: nothing to compute, whatever the planes, levels and opcodes claim.
    const ImageView<S> active = active_area(image, stored);
    allocate(active.width, active.height, active.planes);
    return {active.width, active.height, active.planes};
  }
  opcodes::OpcodeList list2;
  if (options.opcodes) {
    const opcodes::OpcodeList list1 = parse_list(image.opcode_list_1, "OpcodeList1");
    list2 = parse_list(image.opcode_list_2, "OpcodeList2");
    opcodes::ApplyContext context;
    context.stored_codes = true;
    context.clip = options.clip;
    context.code_unit = 1.0f;
    context.file_bytes = image.file_size;
    context.for_rows = [&options](uint64_t n, const std::function<void(uint64_t, uint64_t)>& body) {
      for_rows(n, options.threads, body);
    };
    opcodes::apply_opcode_list(list1, stored, context, "OpcodeList1");
  }
  const ImageView<S> active = active_area(image, stored);
  const Levels levels = levels_of(image, active.width, active.height);
  // A table maps integer codes only.
  const bool table = std::is_same_v<S, uint16_t> && !image.linearization_table.empty();
  const std::vector<double> codes = table || std::is_same_v<S, uint16_t> ? linearized_codes(image)
                                                                         : std::vector<double>{};
  if (options.as_float) return stage2_of<float>(active, levels, codes, table, list2, image.file_size, options, allocate);
  return stage2_of<uint16_t>(active, levels, codes, table, list2, image.file_size, options, allocate);
}

}  // namespace

LinearShape linearize(DngImage& image, const LinearOptions& options, const LinearAllocator& allocate) {
  const uint64_t planes = image.planes();
  if (image.float_samples)
    return linearize_from(image, ImageView<float>{image.float_data(), image.width, image.height, planes,
                                                  image.width * planes}, options, allocate);
  return linearize_from(image, ImageView<uint16_t>{image.raw.data(), image.width, image.height, planes,
                                                   image.width * planes}, options, allocate);
}

}  // namespace dng
