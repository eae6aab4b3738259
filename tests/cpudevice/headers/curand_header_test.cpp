// <curand.h> on its own.
#include <curand.h>

#include <gtest/gtest.h>

#include <type_traits>

// Pins return types and constant values at compile time, with the calls inside decltype never run,
// then takes one generator through create, seed, generate and destroy.
static_assert(
    std::is_same_v<decltype(curandCreateGenerator(nullptr, CURAND_RNG_PSEUDO_DEFAULT)), curandStatus_t>);
static_assert(
    std::is_same_v<decltype(curandGenerateUniform(curandGenerator_t{}, nullptr, size_t{})), curandStatus_t>);
static_assert(
    std::is_same_v<decltype(curandGenerateNormal(curandGenerator_t{}, nullptr, size_t{}, 0.0f, 1.0f)),
                   curandStatus_t>);
static_assert(CURAND_RNG_PSEUDO_DEFAULT == 100 && CURAND_RNG_PSEUDO_PHILOX4_32_10 == 161 &&
              CURAND_STATUS_SUCCESS == 0);

TEST(CurandHeader, DeclaresTheHostInterface) {
  curandGenerator_t g = nullptr;
  // The host variant of the creation call, so that the numbers may be written to x, an ordinary
  // array on the stack.
  ASSERT_EQ(curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandSetPseudoRandomGeneratorSeed(g, 1234ull), CURAND_STATUS_SUCCESS);
  float x[4];
  EXPECT_EQ(curandGenerateUniform(g, x, 4), CURAND_STATUS_SUCCESS);
  EXPECT_EQ(curandDestroyGenerator(g), CURAND_STATUS_SUCCESS);
}
