// Samples between the file's little-endian PCM and numpy arrays: the
// array types of each sample width, the scaling to floats and the 24-bit
// widening and narrowing.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>

namespace qorpy {

namespace py = pybind11;

// What an array of decoded samples holds: the file's integers as they are,
// or floats scaled as the sound-file modules scale them.
enum class SampleKind { Native, Float32, Float64 };

// The file's own integers, little-endian as in the file (on the usual hosts
// that is the native uint8, int16 and int32).
py::dtype NativeType(int bits);
const char* NativeTypeName(int bits);
// None: Native; a float32 or float64 type; the native type; else refused.
SampleKind KindOf(const py::object& dtype, int bits);
// The sample width an array's type gives, 0 for one that cannot be written.
int BitsOfType(const py::dtype& type);

// `count` samples of PCM into floats. 8-bit PCM is unsigned around 128; the
// floats are value / 2^(bits - 1), exact in either width.
void ConvertSamples(const unsigned char* pcm, size_t count, int bits, float* out);
void ConvertSamples(const unsigned char* pcm, size_t count, int bits, double* out);

// 3-byte samples widened to little-endian 4-byte ones.
void Widen24(const unsigned char* pcm, size_t count, unsigned char* out);
// Little-endian 4-byte samples whose values fit in 24 bits, narrowed to 3.
void Narrow24(const unsigned char* values, size_t count, unsigned char* out);
// The first little-endian 4-byte sample beyond 24 bits, or `count`.
size_t FirstBeyond24(const unsigned char* values, size_t count);

}  // namespace qorpy
