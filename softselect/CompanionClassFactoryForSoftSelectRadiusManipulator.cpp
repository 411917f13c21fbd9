#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"

#include "CompanionCreation.h"
#include "KaVudadiVIvizavIR/SoftSelectRadiusManipulator.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace KaVudadiVIvizavIR {

namespace {
using Registry = CompanionClassFactoryForSoftSelectRadiusManipulator;

// Both exist from load to unload without start-up code. The mutex is the
// module's only lock and guards only the first creation of the registry.
constinit std::mutex registryMutex;
constinit std::atomic<Registry*> cachedRegistry{nullptr};

// The first creation, out of line and cold, so that get()'s fast path is the
// two loads and a test, saves no register and holds no locked instruction.
// `create` is the private _get, handed over by get().
[[gnu::cold, gnu::noinline]] Registry* createRegistry(Registry* (*create)())
{
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        if (cachedRegistry.load() == nullptr)
            cachedRegistry.store(create());
    }
    return cachedRegistry.load();
}
} // namespace

CompanionClassFactoryForSoftSelectRadiusManipulator*
CompanionClassFactoryForSoftSelectRadiusManipulator::get()
{
    if (cachedRegistry.load() == nullptr)
        return createRegistry(&_get);
    return cachedRegistry.load();
}

CompanionClassFactoryForSoftSelectRadiusManipulator*
CompanionClassFactoryForSoftSelectRadiusManipulator::_get()
{
    static CompanionClassFactoryForSoftSelectRadiusManipulator registry;
    return &registry;
}

CompanionClassFactoryForSoftSelectRadiusManipulator::
    CompanionClassFactoryForSoftSelectRadiusManipulator() = default;

CompanionClassFactoryForSoftSelectRadiusManipulator::
    CompanionClassFactoryForSoftSelectRadiusManipulator(
        const CompanionClassFactoryForSoftSelectRadiusManipulator& other)
    : m_creators(other.m_creators)
{}

CompanionClassFactoryForSoftSelectRadiusManipulator::
    CompanionClassFactoryForSoftSelectRadiusManipulator(
        CompanionClassFactoryForSoftSelectRadiusManipulator&& other) noexcept
    : m_creators(std::move(other.m_creators))
{}

CompanionClassFactoryForSoftSelectRadiusManipulator&
CompanionClassFactoryForSoftSelectRadiusManipulator::operator=(
    const CompanionClassFactoryForSoftSelectRadiusManipulator& other)
{
    // Copy first, then swap: a creator whose copy throws leaves this list as it
    // was, where assigning in place would leave a mix of old and new creators.
    if (this != &other) {
        CreatorList copy(other.m_creators);
        m_creators.swap(copy);
    }
    return *this;
}

CompanionClassFactoryForSoftSelectRadiusManipulator&
CompanionClassFactoryForSoftSelectRadiusManipulator::operator=(
    CompanionClassFactoryForSoftSelectRadiusManipulator&& other) noexcept
{
    if (this != &other) {
        CreatorList().swap(m_creators);
        m_creators.swap(other.m_creators);
    }
    return *this;
}

CompanionClassFactoryForSoftSelectRadiusManipulator::
    ~CompanionClassFactoryForSoftSelectRadiusManipulator() = default;

CompanionClassFactoryForSoftSelectRadiusManipulator::CreatorList
CompanionClassFactoryForSoftSelectRadiusManipulator::getCreators() const
{
    return m_creators;
}

namespace detail {

namespace {
using CompanionRef = Ks::StrongRefCreator<Ku::ScCompanionBase>;

// A creator's result, released with extraDecRef() and then its destructor on
// every path, also when keeping the companion failed.
struct CreatorResult {
    CompanionRef reference;
    ~CreatorResult() { reference.extraDecRef(); }
};
} // namespace

void createCompanions(SoftSelectRadiusManipulator* manipulator)
{
    using Factory = CompanionClassFactoryForSoftSelectRadiusManipulator;
    // A working copy: creators added or removed during this run do not affect it.
    const Factory::CreatorList working = Factory::get()->getCreators();

    std::uint64_t& expected = manipulator->expectedCompanionCount();
    const auto creatorCount = static_cast<std::uint64_t>(working.size());
    if (expected < creatorCount)
        expected = creatorCount;
    if (expected <= static_cast<std::uint64_t>(manipulator->companions().size()))
        return;

    for (const Factory::Creator& creator : working) {
        // A fresh copy per call: state inside a creator never carries over.
        Factory::Creator call(creator);
        CreatorResult result{call(manipulator)};
        if (result.reference.get(false) != nullptr) {
            const Ks::StrongRefBase temporary(result.reference);
            manipulator->companions().push_back(temporary);
        }
    }
}

} // namespace detail
} // namespace KaVudadiVIvizavIR
