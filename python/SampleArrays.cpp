/*
 * Maps sample widths to numpy types and back, and converts PCM sample by sample between the file's
 * layout and the array's. The type functions decide which conversion a caller needs; the loops
 * then work on raw bytes with no Python calls, so they can run with the GIL released.
 */
#include "python/SampleArrays.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "python/Arguments.h"

namespace qorpy {

py::dtype NativeType(int bits) {
    return py::dtype(bits == 8 ? "u1" : bits == 16 ? "<i2" : "<i4");
}

const char* NativeTypeName(int bits) {
    return bits == 8 ? "uint8" : bits == 16 ? "int16" : "int32";
}

SampleKind KindOf(const py::object& dtype, int bits) {
    if (dtype.is_none()) return SampleKind::Native;
    // Accepts whatever numpy takes as a dtype, such as the string 'float32' or a type object.
    const py::dtype type = py::dtype::from_args(dtype);
    if (type.kind() == 'f' && type.itemsize() == 4) return SampleKind::Float32;
    if (type.kind() == 'f' && type.itemsize() == 8) return SampleKind::Float64;
    if (type.equal(NativeType(bits))) return SampleKind::Native;
    Refuse(std::string("dtype must be float32, float64 or the file's own ") +
           NativeTypeName(bits));
}

int BitsOfType(const py::dtype& type) {
    if (type.kind() == 'u' && type.itemsize() == 1) return 8;
    // Byte order is not looked at, so a big-endian array passes too and has to be converted to
    // NativeType before its bytes are used.
    if (type.kind() == 'i' && type.itemsize() == 2) return 16;
    if (type.kind() == 'i' && type.itemsize() == 4) return 24;
    return 0;
}

namespace {

template <typename T>
void Scale(const unsigned char* pcm, size_t count, int bits, T* out) {
    // A power of two, 1/128, 1/32768 or 1/8388608, so the multiplication does not round.
    const T scale = T(1) / T(int32_t(1) << (bits - 1));
    if (bits == 8) {
        // 0 becomes -1, 128 becomes 0 and 255 becomes 127/128.
        for (size_t i = 0; i < count; ++i) out[i] = T(int(pcm[i]) - 128) * scale;
    } else if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            const int16_t value = int16_t(uint16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
            out[i] = T(value) * scale;
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* p = pcm + 3 * i;
            // Moving the value to the top and back copies its sign bit down: FF FF FF becomes
            // FFFFFF00 and then -1.
            const int32_t value = int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
            out[i] = T(value) * scale;
        }
    }
}

}  // namespace

void ConvertSamples(const unsigned char* pcm, size_t count, int bits, float* out) {
    Scale(pcm, count, bits, out);
}

void ConvertSamples(const unsigned char* pcm, size_t count, int bits, double* out) {
    Scale(pcm, count, bits, out);
}

void Widen24(const unsigned char* pcm, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = pcm + 3 * i;
        out[4 * i] = p[0];
        out[4 * i + 1] = p[1];
        out[4 * i + 2] = p[2];
        // The fourth byte repeats the sign, bit 7 of the third.
        out[4 * i + 3] = p[2] & 0x80 ? 0xFF : 0x00;
    }
}

void Narrow24(const unsigned char* values, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, values + 4 * i, 3);
}

size_t FirstBeyond24(const unsigned char* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = values + 4 * i;
        // A value fits if its top byte is just that sign extension: FF FF 7F 00 passes, 00 00 80
        // 00 does not.
        if (p[3] != (p[2] & 0x80 ? 0xFF : 0x00)) return i;
    }
    return count;
}

}  // namespace qorpy
