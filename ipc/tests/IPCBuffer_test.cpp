/*
 * Pins down how a Buffer views, shares, owns and gives up bytes. Copies refer to one DataRef, so a
 * change of the view, a handle and a deletion callback are common to all of them. Shallow views
 * point into memory that the caller keeps alive, while owned bytes lie in the DataRef's storage.
 * The ownership tests read the order of release from a Journal that handles and callbacks write
 * to.
 */
#include "ipc/IPCBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/String.h"

namespace fxx::IPCBuffer_test {

namespace {

using IPC::Buffer;

// A handle that records when it goes, in one shared journal with the callbacks.
struct Journal {
    std::vector<std::string> events;
};
class Handle : public fxx::intrusive_base {
public:
    explicit Handle(Journal& j) : journal(j) {}
    // Runs when the last reference goes, so "handle" in the journal marks the moment of release.
    ~Handle() override { journal.events.push_back("handle"); }
    // Held by reference, so a test declares its Journal before the Buffer that holds the handle.
    Journal& journal;
};

// Returns the message of an E or of a type derived from it. Any other exception passes through and
// fails the test, and "(nothing)" means that f returned normally.
template <typename E, typename F>
std::string thrown(F&& f) {
    try {
        f();
    } catch (E const& e) {
        return e.what();
    }
    return "(nothing)";
}

TEST(IPCBufferViews, RemovePrefixThroughACopyIsSeenByAll) {
    struct Case {
        std::size_t count;
        char const* after;
    };
    // A count beyond the size, 7 of 6, leaves the view as it was, while a count equal to the size
    // empties it.
    Case const cases[] = {{2, "cdef"}, {7, "abcdef"}, {6, ""}, {0, "abcdef"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.count);
        std::string const text = "abcdef";
        Buffer a(text);
        Buffer b = a;
        b.remove_prefix(c.count);
        EXPECT_EQ(std::string_view(a), c.after);
        EXPECT_EQ(std::string_view(b), c.after);
        EXPECT_TRUE(a == std::string_view(c.after));
        // A view that has become empty no longer counts as shallow.
        EXPECT_EQ(a.isShallowRef(), *c.after != 0);
    }
    Buffer owned(std::size_t(4));
    EXPECT_EQ(std::string(owned), std::string(4, '\0'));
    EXPECT_FALSE(owned.isShallowRef());
    owned.remove_prefix(1);
    EXPECT_EQ(owned.size(), 3u);
    EXPECT_FALSE(owned.isShallowRef());
    // With owned bytes the view still starts at the first stored byte after the prefix is gone,
    // not one past it.
    EXPECT_EQ(owned.data(), owned.dataRef()->storage->data());
}

TEST(IPCBufferViews, ConstructorsViewWithoutCopying) {
    std::string const s = "text";
    char const raw[] = {'a', '\0', 'b'};
    fxx::String const withNul(raw, 3);
    fxx::StringBuffer const blob(fxx::String(raw, 3));
    // Equal addresses prove that nothing was copied.
    EXPECT_EQ(Buffer(s).data(), reinterpret_cast<std::uint8_t const*>(s.data()));
    EXPECT_EQ(Buffer(raw, 3).size(), 3u);
    EXPECT_EQ(Buffer("abc").size(), 3u);
    EXPECT_EQ(Buffer::DataRef(withNul).size, 1u) << "a String views up to its first NUL";
    EXPECT_EQ(Buffer(blob).size(), 3u) << "a StringBuffer views its full length";
    EXPECT_EQ(Buffer(blob).substr(2), "b");
    Buffer b(s);
    // A position equal to the size gives an empty view; only one beyond it, 5 of 4, throws. A
    // count that is too long is cut to what is left.
    EXPECT_EQ(b.substr(4), "");
    EXPECT_EQ(b.substr(1, 100), "ext");
    EXPECT_EQ(thrown<std::out_of_range>([&] { (void)b.substr(5); }), "string_view::substr");
    EXPECT_EQ(b.back(), 't');
    EXPECT_EQ(b[1], 'e');
}

TEST(IPCBufferOwnership, CallbackAndHandleReleaseOrder) {
    Journal j;
    {
        Buffer b("abc");
        b.setHandle(new Handle(j));
        b.setOnDeletedFunc([&] { j.events.push_back("first"); });
        b.setOnDeletedFunc([&] { j.events.push_back("second"); });
        EXPECT_EQ(j.events, std::vector<std::string>{"first"}) << "a second callback runs the first at once";
        // Both holders go at the closing brace, yet "second" and "handle" are each recorded once.
        Buffer copy = b;  // copies share the DataRef, not a new holder
    }
    EXPECT_EQ(j.events, (std::vector<std::string>{"first", "second", "handle"}))
        << "the callback runs while the handle is still held";
}

TEST(IPCBufferOwnership, ExtendAndDetachReleaseOrKeep) {
    std::string const other = "xyz";
    struct Case {
        char const* what;
        std::size_t position;
        bool released;
        char const* after;
    };
    // The position is where copying starts in the other buffer: from 1, "xyz" adds "yz" to "ab".
    // At or past its end there is nothing to add, and the handle and callback stay.
    Case const cases[] = {{"position at the other's size", 3, false, "ab"},
                          {"position beyond", 9, false, "ab"},
                          {"position inside", 1, true, "abyz"},
                          {"position 0", 0, true, "abxyz"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Journal j;
        Buffer b(std::size_t(2));
        b.dataRef()->storage->assign({'a', 'b'});
        // The bytes were put straight into the storage, so the view has to be brought up to date
        // by hand.
        b.updateView();
        b.setHandle(new Handle(j));
        b.setOnDeletedFunc([&] { j.events.push_back("cb"); });
        b.extend(Buffer(other), c.position);
        EXPECT_EQ(std::string(b), c.after);
        EXPECT_EQ(j.events.size(), c.released ? 2u : 0u);
        EXPECT_EQ(b.handle() == nullptr, c.released);
    }
    // Detach on owned bytes keeps them and still lets go of the handle and the callback.
    Journal j;
    Buffer owned(std::size_t(3));
    owned.setHandle(new Handle(j));
    owned.setOnDeletedFunc([&] { j.events.push_back("cb"); });
    owned.detach();
    EXPECT_EQ(owned.size(), 3u);
    EXPECT_EQ(j.events, (std::vector<std::string>{"cb", "handle"}));
    // Detach on a shallow view copies the bytes out of the outside memory.
    std::string outside = "live";
    Buffer view(outside);
    view.detach();
    // The new text has the same length and would show through a view that still pointed at the
    // string.
    outside = "gone";
    EXPECT_EQ(std::string(view), "live");
    EXPECT_FALSE(view.isShallowRef());
    // A shallow view that is extended keeps its own bytes in front.
    std::string const head = "head-";
    Buffer shallow(head);
    shallow.extend(Buffer(other), 0);
    EXPECT_EQ(std::string(shallow), "head-xyz");
}

TEST(IPCBufferOwnership, TakenBufferIsEmptyAndRefusesSetters) {
    Buffer source("abc");
    Buffer taker;
    // takeData() leaves the source without a DataRef, unlike a copy or a move.
    taker.takeData(source);
    EXPECT_EQ(std::string(taker), "abc");
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.size(), 0u);
    EXPECT_EQ(source.data(), nullptr);
    EXPECT_TRUE(source == std::string_view());
    EXPECT_FALSE(source == std::string_view("a"));
    EXPECT_FALSE(source.isShallowRef());
    EXPECT_EQ(source.substr(0), "");
    // On a taken buffer these two calls do nothing, whereas the setters, handle(), extend() and
    // indexing throw.
    source.remove_prefix(1);
    source.detach();
    EXPECT_EQ(thrown<std::logic_error>([&] { source.setHandle(nullptr); }), "Buffer::setHandle: Ouch!");
    EXPECT_EQ(thrown<std::logic_error>([&] { (void)source.handle(); }), "Buffer::handle: Ouch!");
    EXPECT_EQ(thrown<std::logic_error>([&] { source.setOnDeletedFunc({}); }), "Buffer::setOnDeletedFunc: Ouch!");
    EXPECT_EQ(thrown<std::logic_error>([&] { source.extend(taker, 0); }), "Buffer::extend: Ouch!");
    EXPECT_EQ(thrown<std::range_error>([&] { (void)source[0]; }), "Ouch!");
    Buffer moved(std::move(taker));
    EXPECT_EQ(std::string(taker), "abc") << "the move leaves the source sharing";
    EXPECT_EQ(moved.dataRef(), taker.dataRef());
}

}  // namespace

}  // namespace fxx::IPCBuffer_test
