/*
 * Offers Python the LJPEG and deflate tile encoders and the writer of the DNG container. The
 * encoder calls check a numpy array, describe it in plain structures, encode into C++ vectors with
 * the GIL released, and copy the streams into bytes objects once it is held again. The container
 * calls turn nested lists of entry tuples into a writer::Layout through layout_of, then return
 * either the head alone, from block sizes, or the whole file with the blocks copied in behind it.
 */
#include "module/EncodeCalls.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encoders/DeflateTiles.h"
#include "encoders/LjpegEncoder.h"
#include "encoders/LjpegTiles.h"
#include "writer/DngContainer.h"

namespace py = pybind11;

namespace dng {
namespace {

// Creates Python objects, so it must be called with the GIL held, after the encoder's release
// block has closed. py::bytes copies each stream, so the vectors may go away afterwards.
py::list bytes_list(const std::vector<std::vector<uint8_t>>& tiles) {
  py::list out;
  for (const std::vector<uint8_t>& s : tiles) out.append(py::bytes(reinterpret_cast<const char*>(s.data()), s.size()));
  return out;
}

// samples: uint16 (rows, width), C-contiguous, width a multiple of
// components; coded as rows x width/components pixels of that many
// components (a Bayer tile: 2).
py::bytes encode_ljpeg_call(const py::array& samples, uint32_t components, uint32_t precision) {
  using U16 = py::array_t<uint16_t, py::array::c_style>;
  // A strided or differently typed array is refused, not converted: the encoder receives a bare
  // pointer and no row step, so the rows must follow one another directly.
  if (!py::isinstance<U16>(samples) || !samples.dtype().is(py::dtype::of<uint16_t>()) || samples.ndim() != 2 ||
      (samples.flags() & py::array::c_style) == 0)
    throw std::invalid_argument("the samples must be a C-contiguous uint16 (rows, width) array");
  const auto rows = static_cast<uint64_t>(samples.shape(0)), width = static_cast<uint64_t>(samples.shape(1));
  // Zero is tested first because width % 0 is undefined. For a width of 6000 and 2 components, the
  // encoder is told 3000 columns.
  if (components == 0 || width % components != 0)
    throw std::invalid_argument("the width must be a multiple of the components");
  // Makes the two casts to uint32_t below exact.
  if (rows > UINT32_MAX || width / components > UINT32_MAX) throw std::invalid_argument("too many rows or columns");
  const auto* data = static_cast<const uint16_t*>(samples.data());
  std::vector<uint8_t> stream;
  {
    // The inner block ends the release before py::bytes is built, which needs the GIL; stream is
    // declared outside so that it outlives the block.
    py::gil_scoped_release release;
    stream = encoders::encode_ljpeg(data, static_cast<uint32_t>(width / components), static_cast<uint32_t>(rows),
                                    components, precision);
  }
  return py::bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// image: uint16 (H, W) or (H, W, C), C-contiguous; its tiles in raster order.
py::list encode_ljpeg_tiles_call(const py::array& image, uint32_t tile_width, uint32_t tile_length,
                                 uint32_t components, uint32_t precision, unsigned threads) {
  using U16 = py::array_t<uint16_t, py::array::c_style>;
  if (!py::isinstance<U16>(image) || !image.dtype().is(py::dtype::of<uint16_t>()) || image.ndim() < 2 ||
      image.ndim() > 3 || (image.flags() & py::array::c_style) == 0)
    throw std::invalid_argument("the image must be a C-contiguous uint16 (H, W) or (H, W, C) array");
  encoders::TileLayout t;
  t.height = static_cast<uint64_t>(image.shape(0));
  t.width = static_cast<uint64_t>(image.shape(1));
  // A 2-D image counts as one sample per pixel. components is a separate setting of the coded
  // stream, so a mosaic can have 1 here and still be coded with 2.
  t.samples_per_pixel = image.ndim() == 3 ? static_cast<uint32_t>(image.shape(2)) : 1;
  t.tile_width = tile_width, t.tile_length = tile_length, t.components = components, t.precision = precision;
  const auto* data = static_cast<const uint16_t*>(image.data());
  std::vector<std::vector<uint8_t>> tiles;
  {
    py::gil_scoped_release release;
    tiles = encoders::encode_ljpeg_tiles(data, t, threads);
  }
  return bytes_list(tiles);
}

// image: (H, W) or (H, W, C), C-contiguous, of 1-, 2- or 4-byte samples;
// its zlib tiles in raster order after the predictor.
py::list encode_deflate_tiles_call(const py::array& image, uint32_t tile_width, uint32_t tile_length,
                                   uint32_t predictor, int level, unsigned threads) {
  if (image.ndim() < 2 || image.ndim() > 3 || (image.flags() & py::array::c_style) == 0)
    throw std::invalid_argument("the image must be a C-contiguous (H, W) or (H, W, C) array");
  const char kind = image.dtype().kind();
  // On a little-endian machine numpy marks native order '=' and single bytes '|', so '>' picks out
  // the swapped arrays. Booleans, complex numbers and structured types fall to the test of the
  // kind.
  if ((kind != 'u' && kind != 'i' && kind != 'f') || image.dtype().byteorder() == '>')
    throw std::invalid_argument("the image must hold native integers or floats");
  // Only floats are limited here: predictor 2 on a float image is refused, while an integer image
  // carries any predictor on to the encoder.
  if (kind == 'f' && predictor != 1 && predictor != 3 && predictor != 34894 && predictor != 34895)
    throw std::invalid_argument("floats take predictor 1, 3, 34894 or 34895");
  encoders::TileGrid grid;
  grid.height = static_cast<uint64_t>(image.shape(0));
  grid.width = static_cast<uint64_t>(image.shape(1));
  grid.samples_per_pixel = image.ndim() == 3 ? static_cast<uint32_t>(image.shape(2)) : 1;
  // The encoder gets the image as raw bytes, so the sample size has to go with it. The kind is not
  // passed on: float16 and uint16 both arrive as 2-byte samples and differ only by the predictor
  // chosen.
  grid.sample_bytes = static_cast<uint32_t>(image.itemsize());
  grid.tile_width = tile_width, grid.tile_length = tile_length;
  encoders::DeflateSettings settings;
  settings.predictor = predictor, settings.level = level;
  const auto* data = static_cast<const uint8_t*>(image.data());
  std::vector<std::vector<uint8_t>> tiles;
  {
    py::gil_scoped_release release;
    tiles = encoders::encode_deflate_tiles(data, grid, settings, threads);
  }
  return bytes_list(tiles);
}

// directories: [[(tag, type, count, value bytes, points, targets), ...], ...],
// IFD 0 first; points 0: the value as given, 1: offsets of directories, 2:
// offsets of blocks (targets: their indices).
writer::Layout layout_of(bool little_endian, const py::list& directories, const std::vector<int64_t>& chain) {
  // An empty chain leaves every directory's next at its default. Otherwise the lengths must match,
  // because chain is indexed below without a bounds check.
  if (!chain.empty() && chain.size() != directories.size())
    throw std::invalid_argument("chain: one next index (or -1) per directory");
  writer::Layout layout;
  layout.little_endian = little_endian;
  for (const py::handle d : directories) {
    writer::Directory dir;
    for (const py::handle e : d.cast<py::list>()) {
      const auto t = e.cast<py::tuple>();
      if (t.size() != 6) throw std::invalid_argument("an entry is (tag, type, count, value, points, targets)");
      writer::Entry entry;
      // These casts check the range: a tag of 70000 raises an error instead of wrapping to 4464.
      entry.tag = t[0].cast<uint16_t>();
      entry.type = t[1].cast<uint16_t>();
      entry.count = t[2].cast<uint32_t>();
      const std::string value = t[3].cast<py::bytes>();
      entry.value.assign(value.begin(), value.end());
      const auto points = t[4].cast<unsigned>();
      // Must precede the cast to the enum, which would accept any number. The Python side's 0, 1
      // and 2 are the enumerators' own values, so these must not be renumbered.
      if (points > 2) throw std::invalid_argument("points is 0, 1 (directories) or 2 (blocks)");
      entry.points = static_cast<writer::Entry::Points>(points);
      entry.targets = t[5].cast<std::vector<uint32_t>>();
      dir.entries.push_back(std::move(entry));
    }
    // The directory is pushed only after this line, so the size of the list is still the index of
    // the current one. Pushing first would give each directory its neighbour's link.
    if (!chain.empty()) dir.next = chain[layout.directories.size()];
    layout.directories.push_back(std::move(dir));
  }
  return layout;
}

// The bytes up to the first block, for a file of blocks of these sizes.
py::bytes lay_out_head_call(bool little_endian, const py::list& directories, const std::vector<uint64_t>& sizes,
                            const std::vector<int64_t>& chain) {
  writer::Layout layout = layout_of(little_endian, directories, chain);
  // The head depends on the sizes of the blocks, not their contents, so a caller can write it
  // first and the blocks afterwards. They must then follow in this order, each odd-sized one
  // padded with a zero byte, as lay_out_call does.
  layout.block_sizes = sizes;
  std::vector<uint8_t> head;
  {
    py::gil_scoped_release release;
    head = writer::lay_out_head(layout);
  }
  return py::bytes(reinterpret_cast<const char*>(head.data()), head.size());
}

// The whole file, blocks included.
py::bytes lay_out_call(bool little_endian, const py::list& directories, const py::list& blocks) {
  writer::Layout layout = layout_of(little_endian, directories, {});
  std::vector<std::string_view> data;
  for (const py::handle b : blocks) {
    // The view borrows the Python object's memory without a copy. The blocks list keeps those
    // objects alive, and the GIL stays held for the whole call.
    data.push_back(b.cast<std::string_view>());
    layout.block_sizes.push_back(data.back().size());
  }
  const std::vector<uint8_t> head = writer::lay_out_head(layout);
  size_t total = head.size();
  // Each block takes an even number of bytes: one of 5 occupies 6. This sum must match what the
  // copy loop below writes.
  for (const std::string_view& b : data) total += b.size() + (b.size() & 1);
  // A null source makes a bytes object of this size with unset contents, filled in place below to
  // spare a second copy of the file. Every byte therefore has to be written, the padding included.
  py::bytes file(nullptr, total);
  char* out = PyBytes_AsString(file.ptr());
  std::memcpy(out, head.data(), head.size());
  size_t at = head.size();
  for (const std::string_view& b : data) {
    std::memcpy(out + at, b.data(), b.size());
    at += b.size();
    if (b.size() & 1) out[at++] = 0;
  }
  return file;
}

}  // namespace

// The keyword names and their order are what Python callers depend on; sizes is exposed as
// block_sizes. Left out, chain is empty, so the directories keep their default links, and the tile
// encoders run on one thread.
void add_encode_calls(py::module_& m) {
  m.def("lay_out_dng", &lay_out_call, py::arg("little_endian"), py::arg("directories"), py::arg("blocks"));
  m.def("lay_out_dng_head", &lay_out_head_call, py::arg("little_endian"), py::arg("directories"),
        py::arg("block_sizes"), py::arg("chain") = std::vector<int64_t>{});
  m.def("encode_ljpeg", &encode_ljpeg_call, py::arg("samples"), py::arg("components"), py::arg("precision"));
  m.def("encode_ljpeg_tiles", &encode_ljpeg_tiles_call, py::arg("image"), py::arg("tile_width"),
        py::arg("tile_length"), py::arg("components"), py::arg("precision"), py::arg("threads") = 1);
  m.def("encode_deflate_tiles", &encode_deflate_tiles_call, py::arg("image"), py::arg("tile_width"),
        py::arg("tile_length"), py::arg("predictor"), py::arg("level") = 6, py::arg("threads") = 1);
}

}  // namespace dng
