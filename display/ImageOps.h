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
// to 0), one row at a time through scratch (values floats): src is only read.
void lnScaleToU8Rows(const float* src, int values, int rows, float factor, float* scratch, std::uint8_t* dst);

// The waterfall's passes row by row, so each row's intermediates are still
// in cache for the next pass: ln and scale into grey (as above), grey to the
// three channels of dup, then the three tables into rgb. Row strides are
// values, 3 x values.
void lnScaleToRgbRows(const float* src, int values, int rows, float factor, float* scratch, std::uint8_t* grey,
                      std::uint8_t* dup, std::uint8_t* rgb, const std::uint8_t* red, const std::uint8_t* green,
                      const std::uint8_t* blue);

// Reference logarithm (one std::log per value), kept for the benchmark.
void lnInPlaceScalar(float* values, std::size_t count);

} // namespace imageops
