// Command buffers and render command encoders: encoding records the draws with the state in force;
// committing runs each pass (clear, then its draws through the rasteriser) and reports every draw
// to the device.
#include <cstring>

#include "platform/metal/Metal.h"
#include "platform/metal/Rasteriser.h"

namespace {

// A null pointer gives an empty buffer whatever the length says, so the size checks in
// drawPrimitives see a missing buffer instead of the copy reading through null.
std::vector<std::uint8_t> copyBytes(void const* bytes, std::size_t length) {
    auto const* p = static_cast<std::uint8_t const*>(bytes);
    return p ? std::vector<std::uint8_t>(p, p + length) : std::vector<std::uint8_t>();
}

}  // namespace

// The state an encoder carries from call to call, and the draws it recorded.
struct MTLRenderCommandEncoder::State {
    std::shared_ptr<MTLRenderPipelineState> pipeline;
    MTLViewport viewport;
    bool viewportSet = false;
    // Bindings last across draws: each set call replaces the whole buffer, and a draw that follows
    // without a new call uses the same bytes again.
    std::vector<std::uint8_t> vertexBuffers[2];
    std::vector<std::uint8_t> fragmentBuffer0;
    std::vector<MTLDrawRecord> draws;
};

// The attachment descriptor is shared with the pass, not copied. The default viewport is taken
// from its texture now, but commit reads the texture, load action and clear colour through the
// same pointer later.
MTLRenderCommandEncoder::MTLRenderCommandEncoder(MTLCommandBuffer* buffer, MTLRenderPassDescriptor const& pass)
    : buffer_(buffer), attachment_(pass.colorAttachments[0]), state_(std::make_shared<State>()) {
    if (attachment_ && attachment_->texture) {
        MTLTexture const& t = *attachment_->texture;
        // The default viewport covers the whole attachment.
        state_->viewport = MTLViewport{0, 0, double(t.width()), double(t.height()), 0, 1};
    }
}

// A call on an ended encoder only records the error and leaves the state as it was. A null state
// is accepted here and shows up later as a rejected draw.
void MTLRenderCommandEncoder::setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> const& state) {
    if (ended_) return buffer_->device().validationError("setRenderPipelineState after endEncoding");
    state_->pipeline = state;
}

void MTLRenderCommandEncoder::setViewport(MTLViewport const& viewport) {
    if (ended_) return buffer_->device().validationError("setViewport after endEncoding");
    state_->viewport = viewport;
    state_->viewportSet = true;
}

// Exactly 4096 bytes still pass. An index above 1 is dropped without an error, since the state
// keeps two vertex buffers.
void MTLRenderCommandEncoder::setVertexBytes(void const* bytes, std::size_t length, std::size_t index) {
    if (ended_) return buffer_->device().validationError("setVertexBytes after endEncoding");
    if (length > 4096) return buffer_->device().validationError("setVertexBytes: more than 4 KiB inline");
    if (index < 2) state_->vertexBuffers[index] = copyBytes(bytes, length);
}

void MTLRenderCommandEncoder::setFragmentBytes(void const* bytes, std::size_t length, std::size_t index) {
    if (ended_) return buffer_->device().validationError("setFragmentBytes after endEncoding");
    if (length > 4096) return buffer_->device().validationError("setFragmentBytes: more than 4 KiB inline");
    if (index == 0) state_->fragmentBuffer0 = copyBytes(bytes, length);
}

// Takes a complete snapshot of the current state into a record, so later set calls cannot change a
// draw already encoded. Nothing is painted here; the checks run now, and commit paints the records
// that passed them.
void MTLRenderCommandEncoder::drawPrimitives(MTLPrimitiveType type, std::uint64_t vertexStart,
                                             std::uint64_t vertexCount) {
    if (ended_) return buffer_->device().validationError("drawPrimitives after endEncoding");
    State const& s = *state_;
    MTLDrawRecord r;
    r.commandBufferLabel = buffer_->label();
    if (s.pipeline) {
        r.pipelineLabel = s.pipeline->label();
        r.pipelinePixelFormat = s.pipeline->pixelFormat();
        r.vertexFunction = s.pipeline->vertexFunctionName();
        r.fragmentFunction = s.pipeline->fragmentFunctionName();
    }
    if (attachment_ && attachment_->texture) {
        r.texturePixelFormat = attachment_->texture->pixelFormat();
        r.textureWidth = attachment_->texture->width();
        r.textureHeight = attachment_->texture->height();
    }
    r.viewport = s.viewport;
    r.primitiveType = type;
    r.vertexStart = vertexStart;
    r.vertexCount = vertexCount;
    r.vertexBuffer0 = s.vertexBuffers[0];
    r.vertexBuffer1 = s.vertexBuffers[1];
    r.fragmentBuffer0 = s.fragmentBuffer0;
    // Only whole 8-byte pairs are read: 20 bytes give two vertices and the last 4 bytes are
    // ignored. Copying with memcpy avoids reading floats through an unaligned byte pointer.
    for (std::size_t i = 0; i + 8 <= r.vertexBuffer0.size(); i += 8) {
        float xy[2];
        std::memcpy(xy, r.vertexBuffer0.data() + i, 8);
        r.vertices.emplace_back(xy[0], xy[1]);
    }
    // A buffer that is too long is still decoded from its first bytes, so the record shows the
    // values, but the exact size checks below reject the draw.
    if (r.vertexBuffer1.size() >= 8) std::memcpy(r.viewportSize, r.vertexBuffer1.data(), 8);
    if (r.fragmentBuffer0.size() >= 16) std::memcpy(r.color, r.fragmentBuffer0.data(), 16);

    // The first reason that applies wins, so the order matters. Pipeline and texture come before
    // the format comparison because both formats default to invalid and would compare equal if
    // both were missing. In the range check, testing vertexStart first keeps the unsigned
    // subtraction from wrapping: with 4 vertices, start 2 and count 3, 3 > 4 - 2 rejects the draw.
    if (!s.pipeline) r.rejected = "no render pipeline state";
    else if (!attachment_ || !attachment_->texture) r.rejected = "no colour attachment texture";
    else if (r.pipelinePixelFormat != r.texturePixelFormat)
        r.rejected = "pipeline pixel format " + std::to_string(r.pipelinePixelFormat) +
                     " does not match the attachment's " + std::to_string(r.texturePixelFormat);
    else if (r.vertexBuffer1.size() != 8) r.rejected = "vertex buffer 1 is not two 32-bit integers";
    else if (r.fragmentBuffer0.size() != 16) r.rejected = "fragment buffer 0 is not four floats";
    else if (vertexStart > r.vertices.size() || vertexCount > r.vertices.size() - vertexStart)
        r.rejected = "vertex buffer 0 holds too few vertices";
    // The error is reported at encoding time, even if the buffer is never committed. The rejected
    // record is still queued, so commit hands it to the device along with its reason.
    if (!r.rejected.empty()) buffer_->device().validationError("drawPrimitives: " + r.rejected);
    state_->draws.push_back(std::move(r));
}

// Ending only sets the flag: the recorded draws stay with the encoder until commit, and the
// command buffer may now open another one.
void MTLRenderCommandEncoder::endEncoding() {
    if (ended_) return buffer_->device().validationError("endEncoding called twice");
    ended_ = true;
}

MTLCommandBuffer::MTLCommandBuffer(MTLCommandQueue* queue) : queue_(queue) {}

// The queue and its device are reached through raw pointers, so both must outlive the command
// buffer.
MTLDevice& MTLCommandBuffer::device() const { return *queue_->device(); }

std::shared_ptr<MTLRenderCommandEncoder> MTLCommandBuffer::renderCommandEncoderWithDescriptor(
    MTLRenderPassDescriptor const& pass) {
    // The comparison relies on the numeric order of the status values: committed, scheduled and
    // completed all lie at or above this one.
    if (status_ >= MTLCommandBufferStatusCommitted) {
        device().validationError("renderCommandEncoderWithDescriptor on a committed command buffer");
        return nullptr;
    }
    // Checking the last encoder is enough, because a new one is added only after the one before it
    // has ended.
    if (!encoders_.empty() && !encoders_.back()->ended()) {
        device().validationError("renderCommandEncoderWithDescriptor while another encoder is open");
        return nullptr;
    }
    // A texture of another device is reported but does not stop the encoder from being made.
    auto const& attachment = pass.colorAttachments[0];
    if (attachment && attachment->texture && attachment->texture->device() != queue_->device())
        device().validationError("colour attachment texture belongs to another device");
    // The constructor is private and open to this class as a friend, which std::make_shared could
    // not use. The buffer keeps its own reference, so the pass still runs if the caller drops the
    // encoder.
    std::shared_ptr<MTLRenderCommandEncoder> encoder(new MTLRenderCommandEncoder(this, pass));
    encoders_.push_back(encoder);
    return encoder;
}

// Acts only on the initial status, so a late call cannot move a completed buffer back to enqueued.
void MTLCommandBuffer::enqueue() {
    if (status_ == MTLCommandBufferStatusNotEnqueued) status_ = MTLCommandBufferStatusEnqueued;
}

namespace {

// Vertex stage of the on-screen-control pipeline: positions in pixels about the viewport's centre,
// y up, scaled by the inverse of half the viewport size (vertex buffer 1) into clip space; then
// the viewport transform into framebuffer coordinates.
fxx::platform::metal::FramebufferPoint toFramebuffer(std::pair<float, float> v, std::int32_t const size[2],
                                                     MTLViewport const& viewport) {
    // With a size of 200 by 100 and a viewport of the same size at the origin, vertex (50, 25)
    // becomes clip (0.5, 0.5) and lands at (150, 25). Halving in double keeps the half of an odd
    // size.
    double const clipX = double(v.first) / (double(size[0]) / 2.0);
    double const clipY = double(v.second) / (double(size[1]) / 2.0);
    // Subtracting clipY from 1 turns y-up clip space into y-down rows, so clip y = 1 falls on the
    // viewport's top edge.
    return {viewport.originX + (clipX + 1.0) / 2.0 * viewport.width,
            viewport.originY + (1.0 - clipY) / 2.0 * viewport.height};
}

// Expects a record that drawPrimitives accepted and a target whose clip is already set for the
// record's viewport.
void rasterise(MTLDrawRecord const& r, fxx::platform::metal::RasterTarget const& target) {
    using namespace fxx::platform::metal;
    // A zero extent would make toFramebuffer divide by zero, so such a draw paints nothing.
    if (r.viewportSize[0] == 0 || r.viewportSize[1] == 0) return;
    std::vector<FramebufferPoint> points;
    // The indices stay inside the vertices because drawPrimitives rejected any range that went
    // past their end.
    for (std::uint64_t i = r.vertexStart; i < r.vertexStart + r.vertexCount; ++i)
        points.push_back(toFramebuffer(r.vertices[i], r.viewportSize, r.viewport));
    switch (r.primitiveType) {
    case MTLPrimitiveTypePoint:
        // A segment from a point to itself has no length, which drawSegment paints as a single
        // pixel.
        for (auto const& p : points) drawSegment(target, p, p, r.color);
        break;
    case MTLPrimitiveTypeLine:
        // Points are used in separate pairs, and an odd last one is left out: 5 points give 2
        // segments.
        for (std::size_t i = 0; i + 1 < points.size(); i += 2) drawSegment(target, points[i], points[i + 1], r.color);
        break;
    case MTLPrimitiveTypeLineStrip:
        // Writing the bound as i + 1 < size, not i < size - 1, keeps an empty list from wrapping
        // the unsigned size.
        for (std::size_t i = 0; i + 1 < points.size(); ++i) drawSegment(target, points[i], points[i + 1], r.color);
        break;
    case MTLPrimitiveTypeTriangle:
        for (std::size_t i = 0; i + 2 < points.size(); i += 3)
            fillTriangle(target, points[i], points[i + 1], points[i + 2], r.color);
        break;
    case MTLPrimitiveTypeTriangleStrip:
        // Every point from the third on forms a triangle with the two before it. Their winding
        // alternates along the strip, which does no harm because fillTriangle puts the corners in
        // order itself.
        for (std::size_t i = 0; i + 2 < points.size(); ++i)
            fillTriangle(target, points[i], points[i + 1], points[i + 2], r.color);
        break;
    }
}

}  // namespace

// Runs the passes in the order their encoders were opened, so a later pass paints over an earlier
// one on the same texture.
void MTLCommandBuffer::commit() {
    if (status_ >= MTLCommandBufferStatusCommitted) {
        device().validationError("commit called twice");
        return;
    }
    status_ = MTLCommandBufferStatusCommitted;
    for (auto const& encoder : encoders_) {
        // An encoder left open is reported, but its draws still run.
        if (!encoder->ended()) device().validationError("commit with an encoder that was not ended");
        auto const& attachment = encoder->attachment_;
        std::shared_ptr<MTLTexture> texture = attachment ? attachment->texture : nullptr;
        IOSurfaceRef surface = texture ? texture->iosurface() : nullptr;
        // Without a texture, or when the lock fails, nothing is cleared or painted, yet the loop
        // below still hands the records to the device.
        bool const locked = surface && IOSurfaceLock(surface, 0, nullptr) == kIOReturnSuccess;
        fxx::platform::metal::RasterTarget target;
        if (locked) {
            target.base = static_cast<std::uint8_t*>(IOSurfaceGetBaseAddress(surface));
            target.bytesPerRow = IOSurfaceGetBytesPerRow(surface);
            target.width = int(texture->width());
            target.height = int(texture->height());
            target.format = texture->pixelFormat();
            // The clear has to come before the draws, or it would wipe them. With any other load
            // action the draws go on top of what the surface already holds.
            if (attachment->loadAction == MTLLoadActionClear) {
                MTLClearColor const& c = attachment->clearColor;
                float const rgba[4] = {float(c.red), float(c.green), float(c.blue), float(c.alpha)};
                fxx::platform::metal::clear(target, rgba);
            }
        }
        for (MTLDrawRecord& r : encoder->state_->draws) {
            if (r.rejected.empty() && locked) {
                // The clip is set again for each draw because the viewport may change between
                // draws of one pass.
                target.clipToViewport(r.viewport);
                rasterise(r, target);
            }
            device().record(std::move(r));
        }
        // The records were moved from, and the caller may still hold the encoder, so the emptied
        // shells are dropped here.
        encoder->state_->draws.clear();
        if (locked) IOSurfaceUnlock(surface, 0, nullptr);
    }
    encoders_.clear();
    status_ = MTLCommandBufferStatusCompleted;
    // Counted last, so a reader who sees the new count also finds all records of this buffer.
    device().committed();
}
