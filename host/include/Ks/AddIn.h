// The host's add-in interfaces. A module's GetIAddIn returns an IAddIn*; the
// host calls onConnect() after it received the add-in and onDisconnect() before
// it unloads the module. IExtensionUIAddIn journals "addin-construct" and
// "addin-destruct", so the host sees when an add-in object lives.
//
// IAddIn -> IUIAddIn -> IExtensionUIAddIn is one chain of single inheritance,
// so an add-in and each of these bases share one address.
#pragma once

#include "Ks/InterfaceId.h"

#include <string>

namespace Ks {

class IAddIn {
public:
    virtual ~IAddIn();
    // The add-in's interface name as wide text.
    virtual std::wstring toString() const;
    // `host` is an opaque handle of the add-in manager, valid until onDisconnect.
    virtual void onConnect(void* host) = 0;
    // `processExiting` is true when the host is shutting down rather than
    // unloading this one module.
    virtual void onDisconnect(bool processExiting) = 0;
    KS_HOST_INTERFACE_ROOT();

protected:
    IAddIn() = default;
    IAddIn(const IAddIn&) = delete;
    IAddIn& operator=(const IAddIn&) = delete;
};

class IUIAddIn : public IAddIn {
public:
    ~IUIAddIn() override;
    KS_HOST_INTERFACE();

protected:
    IUIAddIn() = default;
};

class IExtensionUIAddIn : public IUIAddIn {
public:
    ~IExtensionUIAddIn() override;
    KS_HOST_INTERFACE();

protected:
    IExtensionUIAddIn();
};

} // namespace Ks
