// Small operations with deliberate allocation-failure bugs, each beside a
// correct twin, so the sweep harness can be shown to catch each kind of bug.
// None of this is module code.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace KaVudadiVIvizavIR::testing::planted {

// Long enough that the text is always on the heap.
inline const std::string& longText()
{
    static const std::string text(64, 'r');
    return text;
}

struct Widget {
    std::string name;
    std::vector<int> parts;
};

// Where the widgets that makeLeakingWidget loses can still be found, so that a
// test can free them after the sweep has reported them and the leak checkers
// stay quiet. Fixed room: keeping track must not allocate.
struct LostWidgets {
    std::array<Widget*, 32> widgets{};
    std::size_t count = 0;

    void freeAll() noexcept
    {
        while (count > 0)
            delete widgets[--count];
    }
};
inline LostWidgets lostWidgets;

// Leaks the widget when filling it fails.
inline Widget* makeLeakingWidget()
{
    auto* widget = new Widget;
    const bool tracked = lostWidgets.count < lostWidgets.widgets.size();
    if (tracked)
        lostWidgets.widgets[lostWidgets.count++] = widget;
    widget->name = longText();
    widget->parts.assign(8, 1);
    // Made: the caller owns it now.
    if (tracked)
        --lostWidgets.count;
    return widget;
}

inline Widget* makeWidget()
{
    auto widget = std::make_unique<Widget>();
    widget->name = longText();
    widget->parts.assign(8, 1);
    return widget.release();
}

// Hides the failure from its caller and returns null.
inline Widget* makeWidgetQuietly() noexcept
{
    try {
        return makeWidget();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Announces the widget in `registry` before it is complete and does not take
// the announcement back when the rest fails.
inline Widget* makeAnnouncedWidgetCarelessly(std::vector<const Widget*>& registry)
{
    auto widget = std::make_unique<Widget>();
    registry.push_back(widget.get());
    widget->name = longText();
    widget->parts.assign(8, 1);
    return widget.release();
}

inline Widget* makeAnnouncedWidget(std::vector<const Widget*>& registry)
{
    auto widget = std::make_unique<Widget>();
    widget->name = longText();
    widget->parts.assign(8, 1);
    registry.push_back(widget.get());
    return widget.release();
}

// A one-time list that is published before it is complete: after a failure the
// next call returns the partial list and the list is never freed.
inline const std::vector<std::string>& onceListPublishedEarly()
{
    static std::vector<std::string>* list = nullptr;
    if (list == nullptr) {
        list = new std::vector<std::string>;
        list->push_back(longText());
        list->push_back(longText() + "second");
    }
    return *list;
}

// The same list built completely before it is published; undone on failure.
inline const std::vector<std::string>& onceList()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> built;
        built.push_back(longText());
        built.push_back(longText() + "second");
        return built;
    }();
    return list;
}

} // namespace KaVudadiVIvizavIR::testing::planted
