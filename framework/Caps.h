#pragma once
// What an operator's registration says it can do, by name. The registry stores the word as given
// (Operator::Definition); the host layer reads the capabilities through hasCap, never through
// literals of its own.
#include <cstdint>

#include "core/Host.h"

namespace fxx {

enum class Cap : std::uint32_t {
    None = 0,
    Cpu = 0x1,                // renders on the CPU engine
    OpenCL = 0x2,             // renders on the OpenCL engine
    Overlay = 0x10,           // offers an on-screen control
    Transition = 0x40000,     // a transition between two clips
    OtherFrames = 0x1000000,  // schedules inputs at other times (may remap time)
    // Tags the registrations carry from the package's catalogue. No reader interprets them; they
    // are kept so that every registration's stored word stays what it always was.
    Tag17 = 0x20000,
    Tag19 = 0x80000,
    Tag20 = 0x100000,
    Tag21 = 0x200000,
    Tag25 = 0x2000000,
    Tag26 = 0x4000000,
    Tag27 = 0x8000000,
    Tag28 = 0x10000000,
    Tag29 = 0x20000000,
    Tag30 = 0x40000000,
};

constexpr Cap operator|(Cap a, Cap b) { return Cap(std::uint32_t(a) | std::uint32_t(b)); }
constexpr std::uint32_t capWord(Cap c) { return std::uint32_t(c); }
// Whether the flag word has every bit of the capability.
constexpr bool hasCap(std::uint32_t word, Cap c) { return (word & std::uint32_t(c)) == std::uint32_t(c); }

// Bits of the host's capability word (Host::flags()) that operators test at init, prepare and eval.
// Each operator states what a bit changes for it (holdout mattes, an alpha choice, a hidden
// parameter...); the bits themselves are named once, here, never as literals or local constants.
enum class HostCap : std::uint32_t {
    Bit0 = 0x1,
    Bit1 = 0x2,
    Bit2 = 0x4,
    Bit25 = 0x2000000,
    Bit28 = 0x10000000,
    Bit29 = 0x20000000,
};

constexpr HostCap operator|(HostCap a, HostCap b) { return HostCap(std::uint32_t(a) | std::uint32_t(b)); }
// Whether the host's word has any bit of `bits` (false without a host).
inline bool hostHas(Host const* host, HostCap bits) { return host && (host->flags() & std::uint32_t(bits)) != 0; }

namespace caps {
// Both engines.
inline constexpr Cap kEngines = Cap::Cpu | Cap::OpenCL;
// Most building blocks created as children.
inline constexpr Cap kBlock = kEngines | Cap::Tag26;
// A building block with an on-screen control.
inline constexpr Cap kBlockOverlay = kBlock | Cap::Overlay;
// The transitions.
inline constexpr Cap kTransition = kEngines | Cap::Overlay | Cap::Transition | Cap::Tag17;
}  // namespace caps

}  // namespace fxx
