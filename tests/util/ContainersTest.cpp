/*
 * Checks the small container helpers and the two vectors of fixed capacity. The map helpers are
 * tested for missing keys, order and shared ownership, with use_count showing who holds an object.
 * For the vectors a full one has to refuse a further element rather than grow, and elements have
 * to be destroyed last to first, which Tracked makes visible.
 */
#include "util/Containers.h"
#include "util/StackVector.h"
#include "util/StaticVector.h"

#include <gtest/gtest.h>

using namespace HL;

TEST(Containers, FindOrNullCopiesTheOwner)
{
    std::map<long long, std::shared_ptr<int>> map{{7, std::make_shared<int>(1)}};
    EXPECT_EQ(findOrNull(map, 8ll), nullptr);
    {
        const std::shared_ptr<int> found = findOrNull(map, 7ll);
        EXPECT_EQ(found, map[7]);
        // The map and found each hold the object, so the caller could go on using it after the map
        // has dropped it; the count falls back to 1 with the end of the block.
        EXPECT_EQ(map[7].use_count(), 2);
    }
    EXPECT_EQ(map[7].use_count(), 1);
}

TEST(Containers, FindOrDefault)
{
    const std::map<long long, std::string> map{{1, "one"}};
    EXPECT_EQ(findOrDefault(map, 1ll, std::string("x")), "one");
    EXPECT_EQ(findOrDefault(map, 2ll, std::string()), "");
}

TEST(Containers, CopiesInOrder)
{
    // Values come in the order of the keys: key 1 gives 10 before key 2 gives 20.
    EXPECT_EQ(mapValues(std::map<int, int>{{2, 20}, {1, 10}}), (std::vector<int>{10, 20}));
    // A capacity of 0 shows that nothing was allocated for an empty source.
    EXPECT_EQ(mapValues(std::map<int, int>{}).capacity(), 0u);
    EXPECT_EQ(toVector(std::set<int>{3, 1, 2}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(toVector(std::set<int>{}).capacity(), 0u);
    EXPECT_EQ(sum(std::vector<int>{}), 0);
    EXPECT_DOUBLE_EQ(sum(std::vector<double>{0.5, 1.25}), 1.75);
}

TEST(Containers, ReverseMapKeepsTheFirstName)
{
    enum class Lock { unlocked = 0, locked = 1 };
    EXPECT_EQ(reverseMap(std::map<std::string, Lock>{{"unlocked", Lock::unlocked}, {"locked", Lock::locked}}),
              (std::map<Lock, std::string>{{Lock::unlocked, "unlocked"}, {Lock::locked, "locked"}}));
    // Both names stand for 1. The source map is walked in key order, so "a" arrives first and "b"
    // does not replace it.
    EXPECT_EQ(reverseMap(std::map<std::string, int>{{"b", 1}, {"a", 1}}), (std::map<int, std::string>{{1, "a"}}));
}

TEST(Containers, OwnerEquals)
{
    const auto one = std::make_shared<int>(1);
    // Holds an equal number but has an owner of its own: the comparison is by ownership and not by
    // value.
    const auto same = std::make_shared<int>(1);
    EXPECT_TRUE(owner_equals(std::shared_ptr<int>(), std::weak_ptr<int>()));
    EXPECT_TRUE(owner_equals(one, std::weak_ptr<int>(std::shared_ptr<int>(one))));
    EXPECT_FALSE(owner_equals(one, std::weak_ptr<int>(same)));
    EXPECT_FALSE(owner_equals(std::shared_ptr<int>(), std::weak_ptr<int>(one)));
}

namespace {

// Records the order in which elements die.
struct Tracked {
    std::vector<int>* log;
    int id;
    Tracked(std::vector<int>* log, int id) : log(log), id(id) {}
    // With the copy constructor and destructor declared there is no implicit move, so a move
    // copies, and each copy adds its own entry to the log when it dies.
    Tracked(const Tracked&) = default;
    ~Tracked() { log->push_back(id); }
};

} // namespace

TEST(StaticVector, RefusesWhenFullAndDestroysBackwards)
{
    // Stands outside the block, so the log is still alive when the vector's elements write to it.
    std::vector<int> destroyed;
    {
        StaticVector<Tracked> vector(3);
        EXPECT_EQ(vector.capacity(), 3u);
        for (int id = 1; id <= 3; ++id) EXPECT_TRUE(vector.emplace_back(&destroyed, id));
        // The refused element must not be constructed either; otherwise a 4 would turn up in the
        // log.
        EXPECT_FALSE(vector.emplace_back(&destroyed, 4));
        EXPECT_EQ(vector.size(), 3u);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
}

TEST(StaticVector, MoveLeavesTheSourceWithoutStorage)
{
    StaticVector<std::shared_ptr<int>> source(2);
    auto value = std::make_shared<int>(5);
    source.push_back(value);
    StaticVector<std::shared_ptr<int>> target(std::move(source));
    // The storage itself changes hands: the source is left with a null begin and capacity 0.
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.begin(), nullptr);
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(*target[0], 5);
    // One owner is value and the other the element in target; a copy left in source would make it
    // 3.
    EXPECT_EQ(value.use_count(), 2);
    // A default-constructed vector has capacity 0 and so refuses its first element.
    EXPECT_FALSE(StaticVector<int>().push_back(1));
}

TEST(StackVector, HoldsUpToItsCapacityInPlace)
{
    std::vector<int> destroyed;
    {
        StackVector<Tracked, 2> vector;
        EXPECT_TRUE(vector.emplace_back(&destroyed, 1));
        EXPECT_TRUE(vector.emplace_back(&destroyed, 2));
        EXPECT_FALSE(vector.emplace_back(&destroyed, 3));
        EXPECT_EQ(vector.size(), 2u);
        EXPECT_EQ(vector[1].id, 2);
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
}
