/*
 * Defines one compile-time integer that several sources may include.
 */
#pragma once

constexpr int scale_factor = 3;
