// The two reference distributions of the statistics: Student's t and chi-square
// with one degree of freedom.
//
//     student_t_cdf(t: float, df: float) -> float
//         P(T <= t) for T ~ Student t(location 0, scale 1, df); df a whole
//         number >= 1, t any non-NaN value (the callers pass t in [0, +inf]).
//         F(0) == 0.5 and F(+inf) == 1.0 exactly, F(-inf) == 0.0.
//         Raises InternalError when t is NaN.
//     chi_squared_1_cdf(x: float) -> float
//         P(X <= x) for X ~ chi-square(1); x >= 0. F(0) == 0.0, F(+inf) == 1.0.
//         Raises InternalError when x is NaN or negative.
//
// Method and accuracy. Both functions are Boost.Math's, evaluated under one
// explicit policy that turns every error into a returned value (nothing throws
// out of Boost) and keeps the default internal promotion of double to long
// double. Student's t for df >= 2 is Boost's regularised incomplete beta
// I_{df/(df+t^2)}(df/2, 1/2) / 2 (or its complement when t^2 is small against
// df), normal for df > 1/eps; chi-square(1) is the regularised lower
// incomplete gamma P(1/2, x/2). Boost documents both within a few ulp of the
// exact value in double precision. For df == 1 (Cauchy) Boost's route loses
// digits near t = 0, so that case uses the closed form 0.5 + atan(t) / pi
// (1 - atan(1/t) / pi for t > 1), within 1 ulp. The lower tail is returned; callers that want an upper
// tail form 1 - F themselves, which is exact for F >= 0.5 (Sterbenz).
#pragma once

namespace velmarquist::stats {

double student_t_cdf(double t, double df);

double chi_squared_1_cdf(double x);

}  // namespace velmarquist::stats
