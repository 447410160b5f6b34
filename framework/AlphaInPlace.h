#pragma once
// The engine's premultiply and straighten (Engine::premultiply, Engine::straighten) of a picture its
// holder hands over (moved in): on the CPU engine a float RGBA host picture that nobody else holds
// is converted where it lies, each row by the engine's own rows (image/AlphaRows.h), the same bits
// without a new frame (a fresh 4K float frame costs more to touch than the pass itself); any other
// picture as the engine converts it.
#include <boost/intrusive_ptr.hpp>

#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::kit {

boost::intrusive_ptr<Image> premultipliedOwn(Engine& engine, boost::intrusive_ptr<Image> image);
boost::intrusive_ptr<Image> straightenedOwn(Engine& engine, boost::intrusive_ptr<Image> image);

}  // namespace fxx::kit
