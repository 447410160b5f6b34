/*
 * Checks the ring of variable-length records that carries messages through shared memory, working
 * on plain local memory. Ring supplies the data area and index block, and one or two CircularQueue
 * objects over them play writer and reader, with no state in common but that memory. A record goes
 * in by reserve() and commit(), or by insert() in one step, and comes out by read() and remove().
 * The tests place records at exact edges, compare random traffic with a simple model and feed in
 * damaged indices.
 */
#include "ipc/CircularQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace fxx::CircularQueue_test {

namespace {

using IPC::CircularQueue;
using IPC::CircularQueueIndices;
using IPC::MessageHeader_t;

// A data area with its index block in the state segment creation leaves it.
struct Ring {
    // The index block holds capacity, dataEnd, readIndex and writeIndex in that order. The queues
    // refer to this memory without owning it, so a Ring must outlive them.
    explicit Ring(std::uint64_t capacity) : area(capacity, 0), indices{capacity, capacity, 0, 0} {}
    CircularQueue writer() { return CircularQueue(area.data(), indices, area.size()); }
    void stand(std::uint64_t read, std::uint64_t write) {
        indices.readIndex = read;
        indices.writeIndex = write;
    }
    std::vector<std::uint8_t> area;
    CircularQueueIndices indices;
};

// Records are packed: a header is copied out, not read in place.
MessageHeader_t copyOf(MessageHeader_t const* at) {
    MessageHeader_t h;
    std::memcpy(&h, at, sizeof h);
    return h;
}

// An empty result means that f threw nothing; exceptions of other types pass through and fail the
// test.
template <typename F>
std::string failure(F&& f) {
    try {
        f();
    } catch (CircularQueue::Exception const& e) {
        return e.what();
    }
    return "";
}

TEST(CircularQueueReserve, PlacementAndRefusalsAtTheEdges) {
    struct Case {
        char const* what;
        std::uint64_t capacity, read, write, dataEnd;
        bool emptyHeaderAt0;  // leave the header at 0 zero (else mark a record there)
        std::size_t payload;
        long position;  // expected record offset, -1 = refused
        char const* error;
        std::uint64_t dataEndAfter;
    };
    std::string const pre = "CircularQueue::Exception: ";
    // A record takes payload + 64 bytes. Ending exactly on readIndex is refused because equal
    // indices mean an empty queue: 336 + 64 = 400 from 100 would end at 500, while 335 ends at
    // 499. On a wrap dataEnd moves to where the old stretch stops: 101 bytes do not fit behind
    // 900, so dataEnd becomes 900 and the record goes to 0. In the last case 864 bytes fit neither
    // behind 300 nor in front of it, but an empty queue can start over at 0.
    Case const cases[] = {
        {"capacity-sized record into an empty queue", 1000, 0, 0, 1000, true, 936, 0, "", 1000},
        {"one byte more is too large", 1000, 0, 0, 1000, true, 937, -1, "reserve(): message too large (1001 > 1000)", 1000},
        {"writer behind reader: ending on readIndex refused", 1000, 500, 100, 1000, false, 336, -1,
         "reserve(): writing 400 bytes at 100 would overwrite read pointer at 500", 1000},
        {"writer behind reader: one byte less taken", 1000, 500, 100, 1000, false, 335, 100, "", 1000},
        {"empty at 900: 100 bytes go at 900", 1000, 900, 900, 1000, true, 36, 900, "", 1000},
        {"empty at 900: 101 bytes wrap to 0", 1000, 900, 900, 1000, true, 37, 0, "", 900},
        {"wrap needs total strictly below readIndex", 1000, 200, 900, 1000, false, 136, -1,
         "reserve(): wrapped write of 200 would overwrite read pointer at 200", 1000},
        {"wrap one byte shorter fits", 1000, 200, 900, 1000, false, 135, 0, "", 900},
        {"empty, fits neither end nor front: rewound", 1000, 300, 300, 1000, true, 800, 0, "", 1000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Ring ring(c.capacity);
        ring.stand(c.read, c.write);
        ring.indices.dataEnd = c.dataEnd;
        if (!c.emptyHeaderAt0) reinterpret_cast<MessageHeader_t*>(ring.area.data())->length = 7;
        CircularQueue q = ring.writer();
        if (c.position < 0) {
            // A refused reservation must leave no trace: the indices keep their bytes, nothing is
            // pending and no sequence number is used up.
            CircularQueueIndices const before = ring.indices;
            EXPECT_EQ(failure([&] { q.reserve(c.payload, ""); }), pre + c.error);
            EXPECT_EQ(std::memcmp(&before, &ring.indices, sizeof before), 0) << "a failure changed the indices";
            EXPECT_FALSE(q.hasPending());
            EXPECT_EQ(q.nextSequence(), 0u);
            continue;
        }
        std::uint8_t* p = q.reserve(c.payload, "");
        EXPECT_EQ(p - ring.area.data(), c.position + 64);
        EXPECT_EQ(ring.indices.dataEnd, c.dataEndAfter);
        std::memset(p, 0xAB, c.payload);
        EXPECT_TRUE(q.commit());
        EXPECT_EQ(ring.indices.writeIndex, c.position + 64 + c.payload);
        // The reader (its own object over the same memory) finds the record where it went.
        CircularQueue reader(ring.area.data(), ring.indices, c.capacity);
        // Where the queue started empty, the new record is the next to be read. The other cases
        // have readIndex on bytes that hold no real record, so reading there would prove nothing.
        if (c.read == c.write) {
            std::uint8_t const* payload = nullptr;
            EXPECT_EQ(reader.read(&payload, nullptr), c.payload);
            EXPECT_EQ(payload, p);
        }
    }
}

TEST(CircularQueueReserve, RewindClearsTheOldHeaderAndBothIndices) {
    Ring ring(1000);
    ring.stand(300, 300);
    auto* h0 = reinterpret_cast<MessageHeader_t*>(ring.area.data());
    // The filler makes leftovers visible: a reserved byte still at 0x5A after the rewind would
    // show that the old header was not cleared.
    std::memset(h0, 0x5A, 64);
    h0->length = 0;  // a stale but empty header
    CircularQueue q = ring.writer();
    q.reserve(800, "x");
    EXPECT_EQ(ring.indices.readIndex, 0u);
    EXPECT_EQ(ring.indices.writeIndex, 0u) << "nothing is committed yet";
    EXPECT_EQ(h0->length, 800u);
    EXPECT_EQ(h0->reserved[0], 0) << "the header at 0 is cleared before the record is placed";
}

TEST(CircularQueueRecords, NamesSequencesAndLostReservations) {
    Ring ring(4096);
    CircularQueue q = ring.writer();
    std::string const thirty = "abcdefghijklmnopqrstuvwxyz0123";
    q.reserve(5, thirty);
    // Reservations draw numbers 0 and 1, but a single record is committed, so the reader sees 1
    // and the next record gets 2.
    q.reserve(9, "");  // the first reservation is simply overwritten
    EXPECT_TRUE(q.commit());
    EXPECT_FALSE(q.commit()) << "nothing pending";
    MessageHeader_t const* at = nullptr;
    EXPECT_EQ(q.read(nullptr, &at), 9u);
    MessageHeader_t h = copyOf(at);
    EXPECT_EQ(h.sequence, 1u) << "the lost reservation's number is not reused";
    EXPECT_EQ(std::string(h.name, 24), std::string(24, '\0'));
    EXPECT_TRUE(q.remove());
    EXPECT_TRUE(q.isEmpty());

    q.insert("hello", 5, thirty);
    EXPECT_EQ(q.read(nullptr, &at), 5u);
    // The first record took 64 + 9 = 73 bytes. The next follows without padding, so headers can
    // lie unaligned.
    EXPECT_EQ(at, reinterpret_cast<MessageHeader_t const*>(ring.area.data() + 73)) << "packed behind the first";
    h = copyOf(at);
    // The name field holds 24 bytes: 23 characters of the 30 given and a terminating zero.
    EXPECT_EQ(std::string(h.name), thirty.substr(0, 23));
    EXPECT_EQ(h.name[23], '\0');
    EXPECT_EQ(h.sequence, 2u);
    EXPECT_EQ(q.maxPayloadSize(), 4096u - 65u);
}

TEST(CircularQueueRecords, EmptyQueueAndNullInputChangeNothing) {
    Ring ring(256);
    CircularQueue q = ring.writer();
    // The address of ring serves as a mark that a real record pointer cannot equal, so a write to
    // either pointer would show.
    std::uint8_t const* payload = reinterpret_cast<std::uint8_t const*>(&ring);
    MessageHeader_t const* header = reinterpret_cast<MessageHeader_t const*>(&ring);
    EXPECT_EQ(q.read(&payload, &header), 0u);
    EXPECT_EQ(payload, reinterpret_cast<std::uint8_t const*>(&ring)) << "out-pointers untouched when empty";
    EXPECT_EQ(header, reinterpret_cast<MessageHeader_t const*>(&ring));
    EXPECT_FALSE(q.remove());
    EXPECT_FALSE(q.commit());
    for (std::size_t n : {0u, 1u, 100u})
        EXPECT_EQ(failure([&] { q.insert(nullptr, n, "n"); }), "CircularQueue::Exception: reserve(): zero-length message");
    EXPECT_EQ(failure([&] { q.reserve(0, ""); }), "CircularQueue::Exception: reserve(): zero-length message");
    q.insert("a", 1, "");
    EXPECT_EQ(failure([&] { q.reset(); }),
              "CircularQueue::Exception: CircularQueue: unable to reset() when queue is not empty");
}

TEST(CircularQueueRecords, StreamMatchesAFifoModel) {
    // Random traffic through a small ring against a plain double-ended queue: every record comes
    // out in order, byte for byte, whatever the wraps; a refused reservation is only ever a full ring.
    Ring ring(997);
    CircularQueue writer = ring.writer();
    CircularQueue reader(ring.area.data(), ring.indices, 997);
    std::deque<std::string> model;
    // The fixed seed repeats the same traffic in each run. The largest record is 300 + 64 = 364
    // bytes, so an empty ring of 997 must take any of them.
    std::mt19937 rng(12345);
    std::size_t written = 0, wraps = 0;
    for (int step = 0; step < 20000; ++step) {
        if (rng() % 2) {
            std::size_t const n = 1 + rng() % 300;
            std::string bytes(n, '\0');
            for (auto& c : bytes) c = static_cast<char>(rng());
            std::uint64_t const before = ring.indices.writeIndex;
            try {
                writer.insert(bytes.data(), n, "");
                model.push_back(bytes);
                ++written;
                // writeIndex falls when a record goes to the front, be it by a wrap or by the
                // rewind of an empty ring.
                if (ring.indices.writeIndex < before) ++wraps;
            } catch (CircularQueue::Exception const&) {
                ASSERT_FALSE(model.empty()) << "an empty ring refused " << n << " bytes";
            }
        } else {
            std::uint8_t const* p = nullptr;
            std::size_t const n = reader.read(&p, nullptr);
            if (model.empty()) {
                ASSERT_EQ(n, 0u);
                continue;
            }
            // The pointer leads into the ring, so the bytes are compared before remove() gives
            // their space back to the writer.
            ASSERT_EQ(std::string(reinterpret_cast<char const*>(p), n), model.front());
            ASSERT_TRUE(reader.remove());
            model.pop_front();
        }
    }
    // These floors make sure that the run did real work and was not mostly refusals or reads of an
    // empty ring.
    EXPECT_GT(written, 5000u);
    EXPECT_GT(wraps, 100u);
}

TEST(CircularQueuePeer, CorruptSharedValuesAreRefusedNotFollowed) {
    struct Case {
        char const* what;
        CircularQueueIndices indices;
        std::uint64_t lengthAt0;
    };
    // The lengths are chosen at the limits: 937 + 64 = 1001 passes the end by one, the huge length
    // plus 64 would wrap round to 63, and 40 + 64 = 104 runs past a writeIndex of 100. A header at
    // 990 would need bytes up to 1054.
    Case const cases[] = {
        {"capacity larger than the area", {4096, 1000, 0, 64}, 1},
        {"readIndex beyond the area", {1000, 1000, 5000, 64}, 1},
        {"writeIndex beyond the area", {1000, 1000, 0, 5000}, 1},
        {"dataEnd beyond the area", {1000, 99999, 0, 64}, 1},
        {"record length past the end", {1000, 1000, 0, 64}, 937},
        {"record length huge", {1000, 1000, 0, 64}, ~std::uint64_t(0)},
        {"header that does not fit before the end", {1000, 1000, 990, 10}, 1},
        {"record running past writeIndex", {1000, 1000, 0, 100}, 40},
        {"reader at the wrap point with the writer ahead", {1000, 500, 600, 700}, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Ring ring(1000);
        ring.indices = c.indices;
        reinterpret_cast<MessageHeader_t*>(ring.area.data())->length = c.lengthAt0;
        CircularQueue q(ring.area.data(), ring.indices, 1000);
        // Construction stands outside the lambda, so it must accept the damaged block; the refusal
        // has to come from read() or, failing that, from remove().
        std::string const e = failure([&] {
            q.read(nullptr, nullptr);
            q.remove();
        });
        EXPECT_NE(e.find("corrupt"), std::string::npos) << e;
    }
}

}  // namespace

}  // namespace fxx::CircularQueue_test
