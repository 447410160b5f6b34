// The effect browser run of an effect instance, on the main thread: the clip's timing, a frame
// source over the frame cache, the request with every parameter, the run, the answer.
#include <exception>
#include <memory>

#include "framework/OperatorManager.h"
#include "core/ParamDef.h"
#include "host/BrowserFrameSource.h"
#include "host/DriverParamContext.h"
#include "host/Effect.h"
#include "host/Platform.h"
#include "host/PluginContext.h"

// A press during a run does nothing; otherwise the run is queued and this returns before it
// starts.
void SLX_FxxEffect::launchCadenzo() {
    if (m_inRunOutProcess) return;
    postToMain([](SLX_FxxEffect& self) { self.runCadenzo(); });
}

// The work sits in a lambda so that its early return, a normal end and an exception all reach
// shutDownOutProcess at the bottom.
void SLX_FxxEffect::runCadenzo() {
    m_inRunOutProcess = true;
    m_cancelAnalysis = false;
    PluginContext* plugin = PluginContext::instance();
    Platform* platform = m_driver ? m_driver->platform() : nullptr;
    auto run = [&] {
        if (!plugin || !platform) return;
        // The frame source keeps a pointer to this local context, so the context has to outlive
        // the browser call at the end of the lambda.
        FxxPlug4::DriverParamContext context(m_driver, m_apiManager.get(), true, kCMTimeZero);
        CMTime clipStart{}, effectStart{}, current{};
        double seconds = 0, fps = 0;
        context.getTimeDurationRate(&clipStart, &effectStart, &seconds, &fps, &current);
        {
            // The lock covers just these four stores and is released before the image is waited
            // for.
            std::lock_guard lock(m_fxeMutex);
            m_clipStartTime = clipStart;
            m_effectStartTime = effectStart;
            m_clipFPS = fps;
            m_currentTime = current;
        }
        context.setCurrentTime(current);
        std::int32_t first = 0, end = 0, currentFrame = 0;
        getFramesForDuration(seconds, &first, &end, &currentFrame, false);

        ImagePtr image = waitForImage(fxx::ID(), 1.0);
        // The image, when there is one, sets the size for the whole run; otherwise frameSize()
        // does, and a proxy of that size stands in.
        fxx::Size const size = image ? image->size : frameSize();
        if (!image)
            image = ImagePtr(dynamic_cast<fxx::Image*>(
                context.getDefaultImage(size, fxx::Image::kFormat_Half, "Cadenzo_Proxy_1b.jpg").object().get()));

        m_frameSource.reset();
        fxx::String const inputName = m_driver->inputs.empty() ? fxx::String() : fxx::String(m_driver->inputs[0].id.str());
        m_frameSource = std::make_unique<FxxPlug4::BrowserFrameSource>(context, inputName, plugin->cpuEngine, end, m_fps,
                                                                       currentFrame, first, size);
        // Must be set before the browser runs: without the effect the source has just proxy images
        // and no audio to give.
        m_frameSource->m_effect = this;

        Platform::BrowserData request;
        // With both source and image set, Platform::browser goes through the frame server and does
        // not save the image to a file.
        request.source = m_frameSource.get();
        request.frame = currentFrame;
        request.image = image;
        request.downsample[0] = request.downsample[1] = 1.0f;
        request.filter = m_driver->filter && m_driver->filter->displayName.length() > 0
                             ? m_driver->filter->displayName
                             : fxx::OperatorManager::get().operatorLabel(m_driver->effectId());
        request.ocioColorspace = fxx::String("sRGB");

        std::vector<fxx::ID> const parameters = m_driver->paramOrder;
        std::vector<fxx::ID> inputs;
        auto* timing = m_apiManager ? m_apiManager->apiForProtocol<FxTimingAPI_v4>() : nullptr;
        for (fxx::ID const& id : parameters) {
            if (id.hasBase("_pc")) continue;
            FxxPlug4::Driver::Param const* p = m_driver->findParam(id);
            if (!p || p->def.type != fxx::ParamDef::kType_Input) continue;
            CMTime duration = kCMTimeZero;
            if (timing) timing->durationTime(&duration, std::uint32_t(p->hostId));
            // Without the timing interface the duration stays zero, and emplace leaves a length
            // already stored under this name unchanged.
            double const length = CMTimeGetSeconds(duration);
            fxx::ID const name = m_driver->inputId(std::uint32_t(p->hostId));
            {
                std::lock_guard lock(m_cacheMonitor);
                m_imageParamDurations.emplace(name, length);
            }
            // An input of zero length is not offered to the browser, except the background of a
            // transition, which is listed even then.
            if (length > 0 || (m_isTransition && id == "background")) inputs.push_back(name);
        }
        platform->usage(m_driver->libraryHandle, "Cadenzo used");
        platform->browser(request, context, parameters, inputs, true);
    };
    try {
        run();
    } catch (...) {
        // Whatever went wrong, the run ends as every run does.
    }
    shutDownOutProcess();
}
