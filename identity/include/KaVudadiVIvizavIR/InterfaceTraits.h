/// @file
/// What InterfaceIdentity needs to know about a class: its interface name and
/// its protocol parent.
///
/// A class X that answers the host's interface query protocol through
/// InterfaceIdentity specialises InterfaceTraits once, at namespace scope,
/// before the line that defines X's protocol members:
///
/// @code
/// template <>
/// struct KaVudadiVIvizavIR::InterfaceTraits<MyManipulator> {
///     using Parent = Ku::Manipulator;
///     static constexpr std::string_view name = "MyManipulator";
/// };
/// @endcode
///
/// - `Parent` is the protocol parent: the class that answers every query not
///   about X itself. It must be a base of X (not necessarily the direct base)
///   and answer the protocol itself: a host class, or another class defined
///   with InterfaceIdentity.
/// - `name` is X's interface name, the bare class name without a namespace.
///   Its interned text is X's interface identifier, so two classes must never
///   share a name in one process.
#pragma once

#include <string_view>

namespace KaVudadiVIvizavIR {

/// Specialise for each class that answers the protocol through
/// InterfaceIdentity (see the file's notes). The primary template is empty, so
/// a class without a specialisation fails with InterfaceIdentity's message.
template <class X>
struct InterfaceTraits {};

} // namespace KaVudadiVIvizavIR
