// How every nearest-neighbour estimate takes a distance: floored, and measured in the
// ball of the maximum norm, whose log volume these constants give.
//
//     kDistanceFloor = 1e-7                  # radii and distances below it are taken as it
//     floored(d) = max(d, 1e-7)              # NaN -> 1e-7
//     kLn2 = ln 2, kLn4 = ln 4               # ln of the volume of the unit ball of the
//                                            # maximum norm in one and two dimensions
#pragma once

namespace velmarquist::info {

inline constexpr double kDistanceFloor = 1e-7;
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr double kLn4 = 1.3862943611198906;

// max(d, 1e-7); a NaN d is below the floor.
inline double floored(double d) noexcept { return d > kDistanceFloor ? d : kDistanceFloor; }

}  // namespace velmarquist::info
