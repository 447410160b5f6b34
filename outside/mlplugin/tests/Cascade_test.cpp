// The banded cascade scan (outside/mlplugin/Cascade.h) against OpenCV's own one call of
// detectMultiScale on the same grey picture: the raw candidates (no grouping) and the grouped
// faces must be the same rectangles, on photographs with faces, photographs without, a drawn face
// at three sizes and noise, at sizes whose scales round unevenly; and the plates of a street
// photograph with a plate, scanned as the library scans for plates (not equalised).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "outside/mlplugin/Cascade.h"
#include "tests/support/PlatePicture.h"

namespace {

std::string const kCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
// The licence plates' cascade, whose window is not square.
std::string const kPlates = "/usr/share/opencv4/haarcascades/haarcascade_russian_plate_number.xml";

// A light oval with dark eyes, brows, a nose shadow and a mouth on mid grey, `r` its half width.
void drawFace(cv::Mat& grey, cv::Point c, double r) {
    auto oval = [&](double dx, double dy, double ax, double ay, int v) {
        cv::ellipse(grey, cv::Point(cvRound(c.x + dx * r), cvRound(c.y + dy * r)),
                    cv::Size(cvRound(ax * r), cvRound(ay * r)), 0, 0, 360, cv::Scalar(v), cv::FILLED, cv::LINE_AA);
    };
    oval(0, 0, 1, 1.3, 217);
    for (double side : {-0.4, 0.4}) {
        oval(side, -0.3, 0.18, 0.1, 25);
        oval(side, -0.57, 0.27, 0.05, 64);
    }
    oval(0, 0.1, 0.1, 0.23, 153);
    oval(0, 0.63, 0.37, 0.08, 51);
}

struct Picture {
    char const* name;
    std::string path;  // a photograph, or empty for a drawn picture
    cv::Size size;     // the photograph resized to it, or the drawn picture's size
    bool faces;        // the cascade finds at least one face (or plate) in it
    bool equalise = true;  // its histogram equalised first, as the library scans for faces
};

std::string repoFile(char const* path) {
    char const* root = std::getenv("FXX_TEST_ROOT");
    return std::string(root ? root : ".") + "/" + path;
}

cv::Mat greyOf(Picture const& p) {
    cv::Mat grey;
    if (std::string(p.name) == "plate in the street") {
        cv::Mat const photo = fxx::test::streetWithPlate();
        if (photo.empty()) return photo;
        cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    } else if (!p.path.empty()) {
        cv::Mat const photo = cv::imread(p.path, cv::IMREAD_GRAYSCALE);
        if (photo.empty()) return photo;
        cv::resize(photo, grey, p.size, 0, 0, cv::INTER_AREA);
    } else if (std::string(p.name) == "noise") {
        grey.create(p.size, CV_8UC1);
        cv::RNG rng(11);
        rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(grey, grey, cv::Size(0, 0), 1.5);
    } else {
        grey = cv::Mat(p.size, CV_8UC1, cv::Scalar(115));
        drawFace(grey, cv::Point(180, 200), 28);
        drawFace(grey, cv::Point(520, 330), 60);
        drawFace(grey, cv::Point(1000, 380), 150);
    }
    if (p.equalise) cv::equalizeHist(grey, grey);
    return grey;
}

// A pool of classifiers, as the library keeps one.
struct Pool {
    std::string path = kCascade;
    std::mutex mutex;
    std::vector<std::unique_ptr<cv::CascadeClassifier>> idle;
    int made = 0;
    mlplugin::LendClassifier lend() {
        return [this](std::function<void(cv::CascadeClassifier&)> const& use) {
            std::unique_ptr<cv::CascadeClassifier> c;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!idle.empty()) {
                    c = std::move(idle.back());
                    idle.pop_back();
                }
            }
            if (!c) {
                c = std::make_unique<cv::CascadeClassifier>();
                if (!c->load(path)) return false;
                std::lock_guard<std::mutex> lock(mutex);
                ++made;
            }
            use(*c);
            std::lock_guard<std::mutex> lock(mutex);
            idle.push_back(std::move(c));
            return true;
        };
    }
};

class BandedCascade : public testing::Test {
protected:
    // Eight threads whatever the machine, so that the large scales are cut into several bands.
    void SetUp() override {
        threads_ = cv::getNumThreads();
        cv::setNumThreads(8);
        ASSERT_TRUE(one_.load(kCascade)) << kCascade << " (opencv-data) is missing";
    }
    void TearDown() override { cv::setNumThreads(threads_); }
    // The banded scan's raw (no neighbours asked) and grouped rectangles are the one call's, and a
    // picture with faces gives the grouped comparison a face to compare.
    void expectTheOneCallsRectangles(cv::CascadeClassifier& one, Picture const& p) {
        SCOPED_TRACE(p.name);
        cv::Mat const grey = greyOf(p);
        ASSERT_FALSE(grey.empty()) << p.path << " is missing";
        for (int neighbours : {0, 4}) {
            SCOPED_TRACE("minNeighbors " + std::to_string(neighbours));
            std::vector<cv::Rect> expected, found;
            mlplugin::detectInOneCall(one, grey, 1.1, neighbours, cv::Size(24, 24), expected);
            ASSERT_TRUE(mlplugin::detectInBands(grey, 1.1, neighbours, cv::Size(24, 24), pool_.lend(), found));
            EXPECT_EQ(found, expected);
            if (neighbours > 0 && p.faces) {
                EXPECT_FALSE(expected.empty()) << "no face to compare";
            }
        }
    }
    int threads_ = 0;
    cv::CascadeClassifier one_;
    Pool pool_;
};

TEST_F(BandedCascade, FindsTheRectanglesOfTheOneCall) {
    Picture const pictures[] = {
        {"astronaut", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png", {512, 512}, true},
        {"astronaut enlarged", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png", {1001, 1001}, true},
        {"footballer", "/usr/share/doc/opencv-doc/examples/data/messi5.jpg", {1100, 687}, true},
        {"photo without faces", repoFile("host/resources/Cadenzo_Proxy_1b.jpg"), {1280, 720}, false},
        {"drawn faces", "", {1280, 720}, true},
        {"noise", "", {963, 541}, false},
    };
    for (Picture const& p : pictures) expectTheOneCallsRectangles(one_, p);
    // Concurrent tasks took classifiers of their own.
    EXPECT_GT(pool_.made, 1);
}

TEST_F(BandedCascade, FindsThePlatesOfTheOneCall) {
    cv::CascadeClassifier plates;
    ASSERT_TRUE(plates.load(kPlates)) << kPlates << " (opencv-data) is missing";
    pool_.path = kPlates;
    Picture const pictures[] = {
        {"photo", repoFile("host/resources/Cadenzo_Proxy_2b.jpg"), {1280, 720}, false},
        {"footballer", "/usr/share/doc/opencv-doc/examples/data/messi5.jpg", {1100, 687}, false},
        {"noise", "", {963, 541}, false},
        {"plate in the street", "", {751, 563}, true, false},
    };
    for (Picture const& p : pictures) expectTheOneCallsRectangles(plates, p);
}

TEST_F(BandedCascade, ASmallestSizeAboveTheWindowLeavesTheSmallScalesOut) {
    cv::Mat const grey = greyOf({"drawn faces", "", {1280, 720}, true});
    std::vector<cv::Rect> expected, found;
    mlplugin::detectInOneCall(one_, grey, 1.25, 3, cv::Size(60, 60), expected);
    ASSERT_TRUE(mlplugin::detectInBands(grey, 1.25, 3, cv::Size(60, 60), pool_.lend(), found));
    EXPECT_EQ(found, expected);
    for (cv::Rect const& r : found) EXPECT_GE(r.width, 60);
}

TEST_F(BandedCascade, APictureSmallerThanTheWindowHasNoFaces) {
    std::vector<cv::Rect> found{cv::Rect(1, 2, 3, 4)};
    ASSERT_TRUE(mlplugin::detectInBands(cv::Mat(20, 300, CV_8UC1, cv::Scalar(90)), 1.1, 4, cv::Size(24, 24), pool_.lend(), found));
    EXPECT_TRUE(found.empty());
}

TEST_F(BandedCascade, NoClassifierIsAFailure) {
    std::vector<cv::Rect> found;
    auto const none = [](std::function<void(cv::CascadeClassifier&)> const&) { return false; };
    EXPECT_FALSE(mlplugin::detectInBands(cv::Mat(100, 100, CV_8UC1, cv::Scalar(90)), 1.1, 4, cv::Size(24, 24), none, found));
}

}  // namespace
