#ifndef TW_TESTS_SUPPORT_REALCVARS_H
#define TW_TESTS_SUPPORT_REALCVARS_H

// The engine's real cvar and command systems in place of the recording
// stand-ins, for tests of code that registers, reads or archives cvars.
// Start in SetUp, Stop in TearDown; the stand-ins come back when the
// koServicesTest fixture ends.

class koCVar;

class koRealCVars {
public:
    // withStaticVars: also register the statically declared cvars.
    void Start(bool withStaticVars = false);
    // Shuts both systems down and lets the next Start register the
    // statically declared cvars afresh.
    void Stop();

private:
    koCVar* savedStatics = nullptr;
};

#endif
