#include "appstate/EffectsController.h"
#include "appstate/MixerController.h"
#include "audioengine/AudioEngine.h"
#include "design/DesignTheme.h"
#include "devices/AudioSourcesCapture.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/CrossfeedStage.h"
#include "pages/spatial/SpatialDecayView.h"
#include "support/AudioFileFixtures.h"
#include "support/ui/PageHarness.h"

#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// The sound correction, spatial and sources pages on the demo machine, driven by real
// pointer and key input; the effect is read from the controllers, the stages and the
// file player.
class CorrectionSpatialSourcesUiTest : public ::testing::Test {
protected:
    void load(const char* page, QSize size = QSize(880, 560)) {
        harness.makeDemoState();
        ASSERT_TRUE(harness.load(QString::fromLatin1(page), size))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    QString wav(const QString& name, int frames, int rate = 48000) {
        const QString path = files.filePath(name);
        std::vector<std::vector<float>> channels(2, std::vector<float>(std::size_t(frames), 0.1f));
        writeWav(QFile::encodeName(path).toStdString(), channels, rate, WavEncoding::float32);
        return path;
    }

    PageHarness harness;
    QTemporaryDir files;
};

TEST_F(CorrectionSpatialSourcesUiTest, anImportedImpulseIsSwitchedOnInTheConvolutionStage) {
    load("SoundCorrection");
    EffectsController& effects = harness.state().effects();
    ASSERT_NE(harness.item("emptyWell"), nullptr);
    EXPECT_TRUE(harness.item("emptyWell")->isVisible());
    EXPECT_FALSE(harness.item("masterSwitch")->isEnabled());

    // What the open panel and a drop hand over, the model takes; the file work happens
    // away from the main thread and the page follows when it is back.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        harness.viewModel(), "importFiles",
        Q_ARG(QList<QUrl>, {QUrl::fromLocalFile(wav(QStringLiteral("Room.wav"), 480))})));
    ASSERT_TRUE(harness.waitFor([&] {
        effects.drainImpulseImports();
        harness.clock().runPending();
        return !effects.convolution().profiles.empty();
    }));
    harness.settle();
    EXPECT_FALSE(harness.item("emptyWell")->isVisible());
    EXPECT_TRUE(harness.state().engine().convolution()->impulse().has_value());
    EXPECT_TRUE(harness.state().engine().convolution()->isEnabled());

    harness.click(harness.item("masterSwitch"));
    EXPECT_FALSE(effects.convolution().isEnabled);
    EXPECT_FALSE(harness.state().engine().convolution()->isEnabled());
    harness.click(harness.item("profileRow0"));
    EXPECT_TRUE(harness.state().engine().convolution()->isEnabled());
}

TEST_F(CorrectionSpatialSourcesUiTest, theCrossfeedCutoffBarReachesTheStage) {
    load("Spatial", QSize(1000, 2600));
    EffectsController& effects = harness.state().effects();
    harness.click(harness.item("crossfeedSwitch"));
    ASSERT_TRUE(effects.crossfeed().isEnabled);
    const double before = effects.crossfeed().cutoffHz;
    QQuickItem* track = PageHarness::itemUnder(harness.item("cutoffBar"), "levelBarTrack");
    ASSERT_NE(track, nullptr);
    harness.key(track, Qt::Key_Right);
    EXPECT_EQ(effects.crossfeed().cutoffHz, before + 25);
    EXPECT_EQ(harness.state().engine().crossfeedStage()->crossfeed().cutoffHz, before + 25);

    // A room row changes the room and leaves the switch.
    harness.click(harness.item("environmentRow4"));
    EXPECT_EQ(effects.spatial().environment, SpatialEnvironment::cathedral);
    EXPECT_FALSE(effects.spatial().isEnabled);
}

TEST_F(CorrectionSpatialSourcesUiTest, aFilePlaysSeeksByKeyAndPauses) {
    load("AudioSources");
    MixerController& mixer = harness.state().mixer();
    mixer.setAudioSourceFilePath(wav(QStringLiteral("take.wav"), 48000 * 20));
    QMetaObject::invokeMethod(harness.viewModel(), "selectKind", Q_ARG(int, 2));
    AudioSourcesCapture& capture = mixer.audioSourcesCapture();
    ASSERT_TRUE(harness.waitFor([&] {
        harness.clock().runPending();
        return capture.filePlayer() != nullptr && harness.state().engine().isRunning();
    }));
    harness.settle();

    harness.click(harness.item("playPauseButton"));
    ASSERT_TRUE(harness.waitFor([&] { return capture.filePlayer()->transport().isPlaying; }));

    QQuickItem* seek = harness.item("seekSlider");
    ASSERT_NE(seek, nullptr);
    harness.key(seek, Qt::Key_Right);
    harness.key(seek, Qt::Key_Right);
    const auto transport = capture.filePlayer()->transport();
    ASSERT_TRUE(transport.totalFrames > 0);
    // Two steps of a twentieth, sent at once: the player is at least a tenth in.
    EXPECT_GE(transport.playedFrames, std::llround(0.1 * double(transport.totalFrames)));

    harness.click(harness.item("playPauseButton"));
    ASSERT_TRUE(harness.waitFor([&] { return !capture.filePlayer()->transport().isPlaying; }));
}

// A file dragged over the source card lights the card's own border and is taken, after
// the page scrolled the card up.
TEST_F(CorrectionSpatialSourcesUiTest, theDropTargetFollowsTheSourceCard) {
    load("AudioSources", QSize(880, 320));
    harness.settle();
    QQuickItem* card = harness.item("sourceCard");
    QQuickItem* border = harness.item("dropHighlight");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(border, nullptr);
    const auto sceneRect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    const QRectF before = sceneRect(card);
    QQuickItem* pane = harness.item("sourcesPane");
    ASSERT_NE(pane, nullptr);
    auto* flickable = pane->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    flickable->setProperty("contentY", 60);
    harness.settle();
    ASSERT_NE(sceneRect(card).top(), before.top()) << "the card did not move";

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(wav(QStringLiteral("dropped.wav"), 4800))});
    // Just inside the card's lower edge: outside where it sat before it moved.
    const QPointF at(sceneRect(card).center().x(), sceneRect(card).bottom() - 6);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&harness.window(), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&harness.window(), &move);
    harness.settle();
    EXPECT_TRUE(border->isVisible());
    EXPECT_EQ(sceneRect(border), sceneRect(card)) << "the border is drawn over the card";
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&harness.window(), &drop);
    harness.settle();
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(border->isVisible());
    const auto& sources = harness.state().mixer().audioSources();
    ASSERT_TRUE(sources.filePath.has_value());
    EXPECT_TRUE(sources.filePath->endsWith(QStringLiteral("dropped.wav")));
}

// With no file chosen the file source is a drop zone whose outline is a faint dashed
// line: the primary colour at 18 %, 5 points drawn and 4 left out, as the screen shows it.
TEST_F(CorrectionSpatialSourcesUiTest, theEmptyFileSourceIsOutlinedFaintlyInFiveAndFourDashes) {
    load("AudioSources");
    QMetaObject::invokeMethod(harness.viewModel(), "selectKind", Q_ARG(int, 2));
    harness.settle();
    QQuickItem* zone = harness.item("dropZone");
    ASSERT_NE(zone, nullptr);
    ASSERT_TRUE(zone->isVisible());
    const QImage image = harness.grab();
    ASSERT_EQ(image.devicePixelRatio(), 1.0);
    const QRect box = zone->mapRectToScene(QRectF(0, 0, zone->width(), zone->height())).toRect();
    // The card just inside the zone's edge, where nothing is drawn, and the outline's
    // top row along its straight stretch (the corners are rounded over 8 points).
    const QColor card = image.pixelColor(box.left() + 4, box.top() + 4);
    const QColor line = design::DesignTheme::instance().primary();
    // The share of the line's colour in each pixel, read on the channel where the line
    // and the card differ most.
    const auto channel = [](QColor c, int i) {
        return i == 0 ? c.redF() : i == 1 ? c.greenF() : c.blueF();
    };
    int widest = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(channel(card, i) - channel(line, i)) >
            std::abs(channel(card, widest) - channel(line, widest)))
            widest = i;
    const double span = channel(card, widest) - channel(line, widest);
    ASSERT_GT(std::abs(span), 0.3) << "the line's colour cannot be told from the card's";
    std::vector<double> ink;
    for (int x = box.left() + 10; x < box.right() - 10; ++x)
        ink.push_back((channel(card, widest) - channel(image.pixelColor(x, box.top()), widest)) /
                      span);
    // Where each dash begins (half its strength, between pixels where a dash starts
    // between them): one every 5 + 4 points; and how much of the edge the dashes cover.
    const double strongest = *std::max_element(ink.begin(), ink.end());
    std::vector<double> starts;
    for (std::size_t x = 1; x < ink.size(); ++x)
        if (ink[x - 1] < strongest / 2 && ink[x] >= strongest / 2)
            starts.push_back(double(x - 1) + (strongest / 2 - ink[x - 1]) / (ink[x] - ink[x - 1]));
    ASSERT_GE(starts.size(), 4u) << "no dashes along the drop zone's top edge";
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i] - starts[i - 1], 9.0, 0.5) << "dash " << i;
    double covered = 0;
    const auto first = std::size_t(std::ceil(starts.front()));
    const auto last = std::size_t(std::ceil(starts.back()));
    for (std::size_t x = first; x < last; ++x)
        covered += ink[x] / strongest;
    EXPECT_NEAR(covered / double(last - first), 5.0 / 9.0, 0.05) << "5 points drawn in 9";
    EXPECT_NEAR(strongest, 0.18, 0.02) << "the outline's opacity";
}

TEST(SpatialDecayPreview, ATooSmallCanvasDrawsNothingAndSilenceDrawsOnlyTheFrame) {
    const auto render = [](QSize size, double intensity) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        pages::spatial::SpatialDecayView::Input input;
        input.intensity = intensity;
        input.active = true;
        input.accent = QColor(255, 0, 255);
        pages::spatial::SpatialDecayView::paintPreview(painter, QSizeF(size), input);
        return image;
    };
    const auto blank = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    return false;
        return true;
    };
    EXPECT_TRUE(blank(render({13, 130}, 1.0)));
    EXPECT_TRUE(blank(render({300, 27}, 1.0)));
    // At full intensity the envelope's fill is painted above the baseline, right of the
    // direct line; at intensity 0 nothing is there.
    const QImage loud = render({300, 130}, 1.0);
    const QImage silent = render({300, 130}, 0.0);
    const QPoint probe(30, 60);
    EXPECT_GT(qAlpha(loud.pixel(probe)), 0);
    EXPECT_EQ(qAlpha(silent.pixel(probe)), 0);
}

} // namespace
} // namespace tavrin::test
