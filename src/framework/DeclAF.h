/*
 * Holds a figure made of bodies, the constraints that join them and settings for the whole. Text
 * passes through Parse and a reader for each sort of block into the records in bodies and
 * constraints, and the Write methods turn those records back into text. A vector may be given by
 * joint names, so its coordinates are settled only once Finish has run against a pose, using a
 * joint lookup that the caller supplies. Constraints name their bodies by string, so names act as
 * the keys between records.
 */
#ifndef TW_FRAMEWORK_DECLAF_H
#define TW_FRAMEWORK_DECLAF_H

#include "framework/DeclManager.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

class koFile;
class koJointMat;
class koLexer;
class koToken;
// Named ahead because both record types take a pointer to it in SetDefault before the class is
// defined.
class koDeclAF;

// The game module reads every record below directly: field order and widths
// are fixed.

enum declAFJointMod_t : int {
    AFJOINTMOD_ORIENTATION = 0,
    AFJOINTMOD_POSITION = 1,
    AFJOINTMOD_BOTH = 2,
};

// Unnumbered entries count up from zero, so AFMODEL_BOX is 1 and AFMODEL_BONE is 6. An entry put
// in the middle would shift the numbers that the game module reads.
enum afBodyModel_t : int {
    AFMODEL_NONE = 0,
    AFMODEL_BOX,
    AFMODEL_OCTAHEDRON,
    AFMODEL_DODECAHEDRON,
    AFMODEL_CYLINDER,
    AFMODEL_CONE,
    AFMODEL_BONE,
};

// Apart from AFCONSTRAINT_NONE, each kind has its own Parse and Write method in koDeclAF, so a new
// kind needs both.
enum afConstraintKind_t : int {
    AFCONSTRAINT_NONE = 0,
    AFCONSTRAINT_FIXED,
    AFCONSTRAINT_BALLANDSOCKET,
    AFCONSTRAINT_UNIVERSAL,
    AFCONSTRAINT_HINGE,
    AFCONSTRAINT_SLIDER,
    AFCONSTRAINT_SPRING,
};

enum afLimitKind_t : int {
    // None is -1 here, not 0: a zeroed record would claim a cone limit, and a plain truth test
    // would take "none" for a limit.
    AFLIMIT_NONE = -1,
    AFLIMIT_CONE = 0,
    AFLIMIT_PYRAMID = 1,
};

enum afVectorKind_t : int {
    AFVEC_COORDS = 0,
    AFVEC_JOINT,
    AFVEC_BONECENTER,
    AFVEC_BONEDIR,
};

// Looks up a joint of the caller's model in a pose; false when it has none.
typedef bool (*afJointTransformFunc_t)(void* model, const koJointMat* frame, const char* jointName,
                                       koVec3& origin, koMat3& axis);

// A position or direction, possibly relative to the model's joints until the
// figure is finished against a pose.
class koAFVector {
public:
    koAFVector();

    bool Parse(koLexer& src);
    bool Finish(const char* declName, const afJointTransformFunc_t jointTransform, const koJointMat* frame,
                void* model);
    bool Write(koFile* f) const;
    const char* ToString(koStr& str, const int precision = 8) const;
    // Returns vec as it stands, without looking at type or negate, so for a vector given by joints
    // it is of use only after Finish.
    const koVec3& ToVec3() const { return vec; }

    afVectorKind_t type;
    koStr joint1;
    koStr joint2;
    koVec3 vec;
    bool negate;
};

class koDeclAF_Body {
public:
    void SetDefault(const koDeclAF* file);

    koStr name;
    koStr jointName;
    declAFJointMod_t jointMod;
    afBodyModel_t modelType;
    koAFVector shapeVec1;
    koAFVector shapeVec2;
    int numSides;
    float width;
    float density;
    koAFVector origin;
    koAngles angles;
    int contents;
    int clipMask;
    bool selfCollision;
    koMat3 inertiaScale;
    float friction[3];
    koStr containedJoints;
    koAFVector frictionDirection;
    koAFVector contactMotorDirection;
};

class koDeclAF_Constraint {
public:
    // BeginConstraint runs this before the keys of the block are read, so a key that the text
    // leaves out keeps the value set here.
    void SetDefault(const koDeclAF* file);

    koStr name;
    // Bodies are referred to by name, so a renamed body has to be renamed here too, or the
    // constraint would name one that is gone.
    koStr body1;
    koStr body2;
    afConstraintKind_t type;
    float friction;
    float stretch;
    float compress;
    float damping;
    float restLength;
    float minLength;
    float maxLength;
    koAFVector anchor;
    koAFVector anchor2;
    koAFVector shafts[2];
    koAFVector axis;
    afLimitKind_t limit;
    koAFVector limitAxis;
    float limitAngles[3];
};

class koDeclAF : public koDecl {
public:
    koDeclAF();
    ~koDeclAF() override;

    const char* DefaultDefinition() const override;
    bool Parse(const char* text, const int textLength) override;
    void FreeData() override;
    size_t Size() const override;
    // Resolves every vector against a pose; sign folding makes a second call
    // give the same coordinates as the first.
    virtual void Finish(const afJointTransformFunc_t jointTransform, const koJointMat* frame,
                        void* model) const;

    bool RebuildTextSource();
    bool Save();

    void NewBody(const char* name);
    void RenameBody(const char* oldName, const char* newName);
    void DeleteBody(const char* name);
    void NewConstraint(const char* name);
    void RenameConstraint(const char* oldName, const char* newName);
    void DeleteConstraint(const char* name);

    static int ContentsFromString(const char* str);
    static const char* ContentsToString(const int contents, koStr& str);
    static declAFJointMod_t JointModFromString(const char* str);
    static const char* JointModToString(declAFJointMod_t jointMod);

    bool modified;
    koStr model;
    koStr skin;
    float bodyFriction[3];
    float constraintFriction;
    float totalMass;
    float suspendSpeed[4];
    float noMoveTime;
    float noMoveTranslation;
    float noMoveRotation;
    float minMoveTime;
    float maxMoveTime;
    int contents;
    int clipMask;
    bool selfCollision;
    bool fastEval;
    // The lists hold pointers, which lets a const method such as Finish still change the records
    // behind them.
    koList<koDeclAF_Body*> bodies;
    koList<koDeclAF_Constraint*> constraints;

    // The result goes to c and not to a member, so the caller chooses which mask it fills.
    bool ParseContents(koLexer& src, int& c) const;
    bool ParseBody(koLexer& src);
    bool ParseFixed(koLexer& src);
    bool ParseBallAndSocketJoint(koLexer& src);
    bool ParseUniversalJoint(koLexer& src);
    bool ParseHinge(koLexer& src);
    bool ParseSlider(koLexer& src);
    bool ParseSpring(koLexer& src);
    bool ParseSettings(koLexer& src);

    // These mirror the readers above: a key added to one side only would be lost on saving or
    // could not be read back.
    bool WriteBody(koFile* f, const koDeclAF_Body& body) const;
    bool WriteFixed(koFile* f, const koDeclAF_Constraint& c) const;
    bool WriteBallAndSocketJoint(koFile* f, const koDeclAF_Constraint& c) const;
    bool WriteUniversalJoint(koFile* f, const koDeclAF_Constraint& c) const;
    bool WriteHinge(koFile* f, const koDeclAF_Constraint& c) const;
    bool WriteSlider(koFile* f, const koDeclAF_Constraint& c) const;
    bool WriteSpring(koFile* f, const koDeclAF_Constraint& c) const;
    bool WriteConstraint(koFile* f, const koDeclAF_Constraint& c) const;
    bool WriteSettings(koFile* f) const;

private:
    // The shared opening of every constraint block: name, "{", SetDefault.
    koDeclAF_Constraint* BeginConstraint(koLexer& src, afConstraintKind_t kind);
};

#endif
