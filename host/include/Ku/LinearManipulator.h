// A one-axis handle whose position is a distance along its axis.
//
// The two integers of its constructors are the axis index and the handle's
// on-screen length in pixels. Setting the distance journals "distance"; it does
// not call onChanged(): only a drag by the user does.
#pragma once

#include "Ku/Manipulator.h"

namespace Ku {

class LinearManipulator : public Manipulator {
public:
    KS_HOST_INTERFACE();
    ~LinearManipulator() override;

    void requeryPlacementData() override;
    virtual void distance(double distance);
    virtual double distance() const;

    int axis() const noexcept { return m_axis; }
    int length() const noexcept { return m_length; }

    // What the host does when the user drags the handle to `distance`. A
    // handle the user is not holding gets a whole gesture: the press
    // (changing() turns true), the move (the distance is set and onChanged()
    // runs) and the release (changing() turns false). A handle already held
    // (beginChange() without its endChange()) only moves: it stays changing,
    // and value changes of its input keep passing it by, until endChange().
    void dragTo(double distance);

protected:
    LinearManipulator(InteractiveCommandBase* command, int axis, int length);
    LinearManipulator(Manipulator* owner, int axis, int length);
    LinearManipulator(const LinearManipulator& other);

private:
    double m_distance = 0.0;
    int m_axis;
    int m_length;
};

} // namespace Ku
