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
// std::bad_function_call when it reaches it.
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

    explicit CompanionCreatorRegistration(Creator creator) : m_empty(!creator)
    {
        CompanionClassFactoryForSoftSelectRadiusManipulator::CreatorList& creators = list();
        if (m_empty)
            creators.push_back(Creator{});
        else
            creators.push_back(Tagged{this, std::move(creator)});
    }

    ~CompanionCreatorRegistration()
    {
        CompanionClassFactoryForSoftSelectRadiusManipulator::CreatorList& creators = list();
        if (m_empty) {
            // An empty creator holds no code, so any empty entry is as good as
            // this registration's own: remove one.
            auto it =
                std::find_if(creators.begin(), creators.end(), [](const Creator& c) { return !c; });
            if (it != creators.end())
                creators.erase(it);
            return;
        }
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
    static CompanionClassFactoryForSoftSelectRadiusManipulator::CreatorList& list()
    {
        return CompanionClassFactoryForSoftSelectRadiusManipulator::get()->m_creators;
    }

    // Tags the creator with its registration, so removal finds exactly it. An
    // empty creator stays empty, as it was given.
    struct Tagged {
        const CompanionCreatorRegistration* owner;
        Creator creator;
        Ks::StrongRefCreator<Ku::ScCompanionBase> operator()(SoftSelectRadiusManipulator* m) const
        {
            return creator(m);
        }
    };

    bool m_empty;
};

} // namespace KaVudadiVIvizavIR
