// The process-wide state of the public object interface that the field
// objects need: the table object that newly constructed public fields join.
//
// Relies on nothing but the table object's declaration. The state is plain
// (no lock): every call of the public layer comes from the host's thread.
#pragma once

class ZKT_BaseObject;

// The table object that a public field constructed now belongs to and whose
// field array it joins; null when none. The table object's constructor
// points it at itself, and its destructor clears it when it still does.
extern ZKT_BaseObject* ZKT_CurrentBaseObject;
