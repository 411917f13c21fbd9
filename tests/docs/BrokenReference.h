/// @file
/// A header with a reference that resolves to nothing, to show that the API
/// reference's build fails on it: see @ref NoSuchClassAnywhere.
#pragma once
