// What the crawl benches embed with: the tests' fixture model, which stands for the shipped
// model at a fraction of its cost. Printed beside their figures, so that a ratio is read as
// that of this model.
#pragma once

namespace quillfern::bench {

inline constexpr const char* kFixtureEmbedderNote =
    "embedder: the tests' fixture (bge vocabulary and width, 1 layer, feed-forward 256), where "
    "the shipped bge-base has 12 layers and a feed-forward of 3,072: the ratios are a toy "
    "model's";

}  // namespace quillfern::bench
