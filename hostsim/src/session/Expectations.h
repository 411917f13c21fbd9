// The expectations: `expect WHAT ...` lines that make a script a test. Each
// is one row of the expectations' table (CommandTable.cpp), with its syntax,
// its help text and one of these checks. A check compares exactly unless it
// says otherwise, throws ExpectFailure saying what was seen and what was
// expected when it does not hold, and StepError when what it names does not
// exist.
#pragma once

namespace HostSim {

class Session;
class Step;

namespace Expect {

void value(Session& session, const Step& step);
void valid(Session& session, const Step& step);
// A manipulator's count or measure: the fact of the row's own name
// (distance, axis, length, queued, companions), compared with the number.
void measure(Session& session, const Step& step);
void companion(Session& session, const Step& step);
void description(Session& session, const Step& step);
void creators(Session& session, const Step& step);
void threads(Session& session, const Step& step);
void answers(Session& session, const Step& step);
void subscribed(Session& session, const Step& step);
void unsubscribed(Session& session, const Step& step);
void bound(Session& session, const Step& step);
void manipulators(Session& session, const Step& step);
void registrations(Session& session, const Step& step);
void registered(Session& session, const Step& step);
void unregistered(Session& session, const Step& step);
void mapped(Session& session, const Step& step);
void journal(Session& session, const Step& step);
// Runs the nested command and wants it refused.
void error(Session& session, const Step& step);

} // namespace Expect

} // namespace HostSim
