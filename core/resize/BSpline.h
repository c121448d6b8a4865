// Interpolating B-spline resampling of degrees 2 to 5. Each channel is turned into B-spline
// coefficients by a recursive prefilter with mirror-symmetric boundaries, so that the spline
// passes through the source samples; every destination pixel is the spline's value at its
// source position. Runs on the calling thread, in a single-precision coefficient plane with
// double-precision arithmetic.
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// Resamples src into dst (same format, one of 0 to 5) with the spline of the given degree.
// Destination pixel (x, y) takes the source at (x x srcW / dstW, y x srcH / dstH), so the
// top-left corners coincide. Formats differ, a degree outside 2..5 or a failed prefilter:
// RG_E_GENERAL; a format above 5: RG_E_COLORFORMAT; no memory for the coefficient plane:
// RG_E_OUTOFMEMORY; a set abort flag: RG_E_CANCELLED.
EngineResult ResizeBSpline(uint32_t degree, rgImage* dst, const rgImage* src, const uint8_t* abort);

// Turns a plane of samples (row-major, width x height) into B-spline coefficients, rows first,
// then columns. Returns 0 on success, non-zero for a degree outside 2..5 or when a line buffer
// cannot be allocated.
int BSplinePrefilter(float* plane, uint32_t width, uint32_t height, uint32_t degree);

// Turns one line of samples into coefficients in place, for the given poles of the prefilter.
void BSplineConvertLine(double* line, uint32_t length, const double* poles, uint32_t poleCount,
                        double tolerance);

// The poles of the prefilter of a degree (2..5): writes up to two into poles and returns their
// count; 0 for another degree.
uint32_t BSplinePoles(uint32_t degree, double poles[2]);

// The centred B-spline of the degree (2..5) at distance d; 0 for another degree.
double BSplineKernel(uint32_t degree, double d);

// The spline's value at (x, y) over a coefficient plane; 0 for a degree outside 2..5.
double BSplineEvaluate(const float* plane, uint32_t width, uint32_t height, double x, double y,
                       uint32_t degree);
