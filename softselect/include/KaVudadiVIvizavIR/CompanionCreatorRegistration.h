// How another module adds a companion creator to the registry.
//
// Define one CompanionCreatorRegistration at namespace scope in your module:
//
//     namespace {
//     KaVudadiVIvizavIR::CompanionCreatorRegistration registration{
//         [](KaVudadiVIvizavIR::SoftSelectRadiusManipulator* manipulator) {
//             return Ks::StrongRefCreator<Ku::ScCompanionBase>::create<MyCompanion>(manipulator);
//         }};
//     }
//
// It appends the creator when your module loads and removes exactly that
// creator when your module unloads, so the registry never keeps code of a
// module that is gone. Everything here is inline and compiled into your
// module; the soft-select module itself exports no way to add a creator.
//
// An empty creator may be registered too; companion creation then raises
// std::bad_function_call when it reaches it, as for any empty creator. It is
// kept wrapped like every other, so that unloading removes exactly this
// registration's entry, at its own place in the list.
//
// Your module must be loaded after the soft-select module (it links against
// it) and unloaded before it. Construct and destroy registrations on the
// host's UI thread, or at load and unload.
#pragma once

#include "KaVudadiVIvizavIR/CompanionClassFactoryForSoftSelectRadiusManipulator.h"

#include <algorithm>
#include <utility>

namespace KaVudadiVIvizavIR {

class CompanionCreatorRegistration {
public:
    using Creator = CompanionClassFactoryForSoftSelectRadiusManipulator::Creator;

    explicit CompanionCreatorRegistration(Creator creator)
    {
        CompanionClassFactoryForSoftSelectRadiusManipulator::get()->m_creators.push_back(
            Tagged{this, std::move(creator)});
    }

    ~CompanionCreatorRegistration()
    {
        auto& creators = CompanionClassFactoryForSoftSelectRadiusManipulator::get()->m_creators;
        creators.erase(std::remove_if(creators.begin(), creators.end(),
                                      [this](const Creator& c) {
                                          const Tagged* tagged = c.target<Tagged>();
                                          return tagged != nullptr && tagged->owner == this;
                                      }),
                       creators.end());
    }

    CompanionCreatorRegistration(const CompanionCreatorRegistration&) = delete;
    CompanionCreatorRegistration& operator=(const CompanionCreatorRegistration&) = delete;

private:
    // Tags the creator with its registration, so removal finds exactly it.
    struct Tagged {
        const CompanionCreatorRegistration* owner;
        Creator creator;
        Ks::StrongRefCreator<Ku::ScCompanionBase> operator()(SoftSelectRadiusManipulator* m) const
        {
            return creator(m);
        }
    };
};

} // namespace KaVudadiVIvizavIR
