// The denoiser's noise level (outside/mlplugin/Denoise.h) against the deviation of the Gaussian
// noise added to a plane (the reference: the deviation drawn), on a flat plane, on photographs and
// on fur, whose fine texture must not read as noise, with a NaN and an infinite sample among them;
// and the clean photographs' level under the floor that counts as none, so that clean footage
// comes back untouched.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "outside/mlplugin/Denoise.h"

namespace {

constexpr float kFloor = 0.003f;  // what the denoiser counts as no noise

// The Rec. 601 luma of a photograph as a float plane in 0 .. 1, or a flat grey plane.
cv::Mat planeOf(std::string const& path, cv::Size flat) {
    if (path.empty()) return cv::Mat(flat, CV_32F, cv::Scalar(0.45));
    cv::Mat const bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) return bgr;
    cv::Mat rgb;
    bgr.convertTo(rgb, CV_32FC3, 1.0 / 255);
    cv::Mat plane(rgb.size(), CV_32F);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            cv::Vec3f const p = rgb.at<cv::Vec3f>(y, x);  // B, G, R
            plane.at<float>(y, x) = 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
        }
    return plane;
}

TEST(DenoiseLevel, ReadsTheNoiseAndNotTheTexture) {
    struct Case {
        char const* name;
        std::string path;  // empty: a flat plane
        float low, high;   // the level read, as a multiple of the deviation added
    };
    std::string const samples = "/usr/share/doc/opencv-doc/examples/data/";
    Case const cases[] = {
        {"flat", "", 0.95f, 1.05f},
        {"fur", samples + "baboon.jpg", 0.8f, 1.4f},
        {"street", samples + "leuvenA.jpg", 0.8f, 1.4f},
        {"portrait", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png", 0.8f, 1.4f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat const clean = planeOf(c.path, cv::Size(640, 480));
        ASSERT_FALSE(clean.empty()) << c.path << " is missing";
        EXPECT_LE(mlplugin::noiseLevel(clean), kFloor);
        cv::RNG rng(17);
        for (float const sigma : {0.007f, 0.013f, 0.027f, 0.053f}) {
            cv::Mat noise(clean.size(), CV_32F);
            rng.fill(noise, cv::RNG::NORMAL, 0.0, double(sigma));
            cv::Mat noisy = clean + noise;
            // A render's bad samples change nothing that matters.
            noisy.at<float>(40, 40) = std::numeric_limits<float>::quiet_NaN();
            noisy.at<float>(41, 90) = std::numeric_limits<float>::infinity();
            float const level = mlplugin::noiseLevel(noisy);
            EXPECT_GE(level, c.low * sigma) << sigma;
            EXPECT_LE(level, c.high * sigma) << sigma;
        }
    }
}

}  // namespace
