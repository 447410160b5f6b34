#pragma once
// FxxPlug4::BrowserFrameSource: the effect's clip as programs outside the render calls read it —
// the frame server that serves the effect browser, and the planar tracker's host. Frames come from
// the effect instance's frame cache (a fresh analysis on a miss, the proxy image when even that
// gives nothing), regions through the launch's parameter context, audio windows from the file that
// the text parameter feeding an input names, and a host-information record describing the host,
// the clip and the effect's inputs.
//
// A launch makes the source with its parameter context and then sets m_effect; the source reads
// the context only while that launch runs.
#include <boost/intrusive_ptr.hpp>

#include "core/Audio.h"
#include "core/ID.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ipc/FrameServer.h"

class SLX_FxxEffect;

namespace FxxPlug4 {

class DriverParamContext;

class BrowserFrameSource : public FrameServer::Source {
public:
    using ImagePtr = boost::intrusive_ptr<fxx::Image>;

    // The tracker's source: the proxy images at their own size.
    BrowserFrameSource(DriverParamContext const& context, fxx::String const& inputName,
                       boost::intrusive_ptr<fxx::Engine> const& engine, double frameCount, double frameRate,
                       double currentFrame, double firstFrame);
    // The browser's source: the proxy images scaled to the frame size.
    BrowserFrameSource(DriverParamContext const& context, fxx::String const& inputName,
                       boost::intrusive_ptr<fxx::Engine> const& engine, double frameCount, double frameRate,
                       double currentFrame, double firstFrame, fxx::Size size);
    ~BrowserFrameSource();
    BrowserFrameSource(BrowserFrameSource const&) = delete;
    BrowserFrameSource& operator=(BrowserFrameSource const&) = delete;

    fxx::String hostName() const override { return fxx::String("fcp"); }
    double duration() const override { return m_frameCount; }
    double frameRate() const override { return m_frameRate; }
    int startFrame() const override { return 1; }
    int trimStart() const override { return int(m_firstFrame); }
    int trimEnd() const override { return int(duration() - 1); }
    bool prefetch() const override { return false; }
    FrameServer::HostInfo hostInfo() const override;
    fxx::Box getDOD(fxx::String const& input, double time) const override;
    // The frame of the input; the region, scale, format, channels and flag are not used.
    ImagePtr getImage(fxx::String const& input, double frame, fxx::Box region, float scale, fxx::Image::Format format,
                      fxx::Image::ChannelMask channels, bool flag) const override;
    // A window of the input's audio file (mono), zeros where the file has no samples; an object
    // with a status of 1, 3 or 4 and no samples when the file cannot be had; null when no text
    // parameter names a file for the input.
    boost::intrusive_ptr<fxx::Audio> getAudio(fxx::String const& input, double time, double duration) const override;

    // Frames counted from the range's first frame, clamped to the clip.
    ImagePtr getImageLocal(fxx::ID const& input, double frame) const;
    ImagePtr convert(ImagePtr const& image, fxx::Image::Format format, fxx::Image::ChannelMask mask) const;

    ImagePtr const& proxyImage() const { return m_proxyImage; }
    ImagePtr const& proxyImage2() const { return m_proxyImage2; }

    DriverParamContext const* m_context;
    boost::intrusive_ptr<fxx::Engine> m_engine;
    fxx::String m_inputName;
    double m_frameCount;
    double m_frameRate;
    double m_currentFrame;
    double m_firstFrame;
    ImagePtr m_proxyImage;
    ImagePtr m_proxyImage2;
    SLX_FxxEffect* m_effect = nullptr;
};

}  // namespace FxxPlug4
