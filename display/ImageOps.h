#pragma once
// The few image and vector routines the displays need, on caller-owned
// buffers (nothing here allocates). Strides are in bytes.

#include <cstddef>
#include <cstdint>

namespace imageops {

// Each grey byte copied to the three channels of an RGB pixel.
void grayToRgb(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height);

// Channel c of every RGB pixel replaced by table_c[value] (256 entries each).
void lookupRgb(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height,
    const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);

// Natural logarithm in place. Zero gives -inf, negatives NaN.
void lnInPlace(float* values, std::size_t count);
// Multiplication by a constant in place.
void mulInPlace(float* values, std::size_t count, float factor);

// Float image to bytes, rounded to the nearest integer (halves to even) and
// saturated to 0..255; NaN becomes 0.
void floatToU8(const float* src, int srcStride, std::uint8_t* dst, int dstStride, int width, int height);

// rows x values floats to bytes of factor * ln(v) (rounded, saturated, NaN
// to 0), one row at a time; scratch (values floats) takes what the vector
// path leaves. src is only read.
void lnScaleToU8Rows(const float* src, int values, int rows, float factor, float* scratch, std::uint8_t* dst);

// Grey bytes straight to RGB through the three tables: the same bytes as
// grayToRgb followed by lookupRgb, in one pass over the image.
void grayToRgbLookup(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, const std::uint8_t* red,
    const std::uint8_t* green, const std::uint8_t* blue);

// Grey bytes to 32-bit texels through the three tables, laid out as
// GL_BGRA / GL_UNSIGNED_INT_8_8_8_8_REV (opaque): the format GL stores
// colour textures in, so the upload is a copy.
void grayToBgraLookup(const std::uint8_t* src, std::uint32_t* dst, std::size_t count, const std::uint8_t* red,
    const std::uint8_t* green, const std::uint8_t* blue);

// Reference logarithm (one std::log per value), kept for the benchmark.
void lnInPlaceScalar(float* values, std::size_t count);

} // namespace imageops
