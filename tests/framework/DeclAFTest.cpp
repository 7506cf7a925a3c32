// Articulated figures: grammar, saving, resolving against a pose and printing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/AssetMemory.h"
#include "framework/DeclAF.h"
#include "framework/DeclFixture.h"
#include "library/geometry/JointTransform.h"

namespace {

// Turns short texts into articulated figures and checks what parsing, text saving, pose resolving,
// editing and the print command make of them. Each test passes its text to Define, which registers
// it under a fresh name, has it parsed and returns the figure for its fields to be examined.
// Reports gather in the warning list of the services, which Warned searches and which a test
// clears where an earlier report could pass for a new one. Round trips put the output of
// RebuildTextSource through Define again and give both figures to ExpectSameFigure.
class DeclAFTest : public koDeclTest {
protected:
    void SetUp() override {
        koDeclTest::SetUp();
        Start();
    }
    koDeclAF* Define(const char* text) {
        // The counter is shared by all tests in the process, so names run af0, af1 and on without
        // repeating, and two figures from the same text stay separate decls.
        static int count = 0;
        koDecl* decl = decls.CreateNewDecl(DECL_AF, va("af%d", count++), "test/defined.af");
        decl->SetText(text);
        // The text must be in place before these two calls, since they bring about the parse that
        // reads it. Callers may look at bodies and constraints as soon as Define returns.
        decl->Invalidate();
        decl->EnsureNotPurged();
        return static_cast<koDeclAF*>(decl);
    }
    // Matches any part of any warning gathered since the list was last cleared, so a hit does not
    // tell which figure caused it.
    bool Warned(const char* text) const {
        for (const std::string& w : services.common.warnings) {
            if (w.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Compares the vector as written as well as its value: two vectors with equal coordinates still
// differ if one comes from a joint or carries a minus. The trace adds the field's name to a
// failure, which would otherwise point only at this helper.
void ExpectSameVector(const koAFVector& a, const koAFVector& b, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.type, b.type);
    EXPECT_STREQ(a.joint1.c_str(), b.joint1.c_str());
    EXPECT_STREQ(a.joint2.c_str(), b.joint2.c_str());
    EXPECT_EQ(a.vec, b.vec);
    EXPECT_EQ(a.negate, b.negate);
}

// Pairs bodies and constraints by index, so a change of order counts as a difference even if the
// parts are the same. Numbers that pass through text are mostly compared with a tolerance of a few
// units in the last place.
void ExpectSameFigure(const koDeclAF& a, const koDeclAF& b) {
    EXPECT_STREQ(a.model.c_str(), b.model.c_str());
    EXPECT_STREQ(a.skin.c_str(), b.skin.c_str());
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(a.bodyFriction[i], b.bodyFriction[i]);
    }
    EXPECT_FLOAT_EQ(a.constraintFriction, b.constraintFriction);
    EXPECT_FLOAT_EQ(a.totalMass, b.totalMass);
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(a.suspendSpeed[i], b.suspendSpeed[i]);
    }
    EXPECT_FLOAT_EQ(a.noMoveTime, b.noMoveTime);
    EXPECT_FLOAT_EQ(a.noMoveTranslation, b.noMoveTranslation);
    EXPECT_FLOAT_EQ(a.noMoveRotation, b.noMoveRotation);
    EXPECT_FLOAT_EQ(a.minMoveTime, b.minMoveTime);
    EXPECT_FLOAT_EQ(a.maxMoveTime, b.maxMoveTime);
    EXPECT_EQ(a.contents, b.contents);
    EXPECT_EQ(a.clipMask, b.clipMask);
    EXPECT_EQ(a.selfCollision, b.selfCollision);
    EXPECT_EQ(a.fastEval, b.fastEval);
    // Stops here on unequal counts, because the loop indexes both lists by the first one's length.
    // A fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.bodies.Num(), b.bodies.Num());
    for (int i = 0; i < a.bodies.Num(); i++) {
        const koDeclAF_Body& x = *a.bodies[i];
        const koDeclAF_Body& y = *b.bodies[i];
        SCOPED_TRACE(x.name.c_str());
        EXPECT_STREQ(x.name.c_str(), y.name.c_str());
        EXPECT_STREQ(x.jointName.c_str(), y.jointName.c_str());
        EXPECT_EQ(x.jointMod, y.jointMod);
        EXPECT_EQ(x.modelType, y.modelType);
        ExpectSameVector(x.shapeVec1, y.shapeVec1, "shapeVec1");
        ExpectSameVector(x.shapeVec2, y.shapeVec2, "shapeVec2");
        EXPECT_EQ(x.numSides, y.numSides);
        EXPECT_FLOAT_EQ(x.width, y.width);
        EXPECT_FLOAT_EQ(x.density, y.density);
        ExpectSameVector(x.origin, y.origin, "origin");
        EXPECT_EQ(x.angles, y.angles);
        EXPECT_EQ(x.contents, y.contents);
        EXPECT_EQ(x.clipMask, y.clipMask);
        EXPECT_EQ(x.selfCollision, y.selfCollision);
        EXPECT_TRUE(x.inertiaScale.Compare(y.inertiaScale));
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(x.friction[k], y.friction[k]);
        }
        EXPECT_STREQ(x.containedJoints.c_str(), y.containedJoints.c_str());
        ExpectSameVector(x.frictionDirection, y.frictionDirection, "frictionDirection");
        ExpectSameVector(x.contactMotorDirection, y.contactMotorDirection, "contactMotorDirection");
    }
    ASSERT_EQ(a.constraints.Num(), b.constraints.Num());
    for (int i = 0; i < a.constraints.Num(); i++) {
        const koDeclAF_Constraint& x = *a.constraints[i];
        const koDeclAF_Constraint& y = *b.constraints[i];
        SCOPED_TRACE(x.name.c_str());
        EXPECT_STREQ(x.name.c_str(), y.name.c_str());
        EXPECT_STREQ(x.body1.c_str(), y.body1.c_str());
        EXPECT_STREQ(x.body2.c_str(), y.body2.c_str());
        EXPECT_EQ(x.type, y.type);
        EXPECT_FLOAT_EQ(x.friction, y.friction);
        EXPECT_FLOAT_EQ(x.stretch, y.stretch);
        EXPECT_FLOAT_EQ(x.compress, y.compress);
        EXPECT_FLOAT_EQ(x.damping, y.damping);
        EXPECT_FLOAT_EQ(x.restLength, y.restLength);
        EXPECT_FLOAT_EQ(x.minLength, y.minLength);
        EXPECT_FLOAT_EQ(x.maxLength, y.maxLength);
        ExpectSameVector(x.anchor, y.anchor, "anchor");
        ExpectSameVector(x.anchor2, y.anchor2, "anchor2");
        ExpectSameVector(x.shafts[0], y.shafts[0], "shaft0");
        ExpectSameVector(x.shafts[1], y.shafts[1], "shaft1");
        ExpectSameVector(x.axis, y.axis, "axis");
        EXPECT_EQ(x.limit, y.limit);
        ExpectSameVector(x.limitAxis, y.limitAxis, "limitAxis");
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(x.limitAngles[k], y.limitAngles[k]);
        }
    }
}

// Holds every kind of constraint the tests parse, with and without its optional parts, and vectors
// given as coordinates, joint, bonecenter and bonedir, some with a minus. Pelvis, the body on
// joint "origin", is deliberately not first, so that parsing has to reorder the bodies. The name x
// is not the name the decl is registered under.
const char* const richFigure =
    "articulatedFigure x {\n"
    "settings { mesh \"m\" anim \"a\" model \"models/guard\" skin \"skins/red\" friction 0.1, 0.2, 0.3, 0.4\n"
    "  totalMass 120 suspendSpeed 1, 2, 3, 4 noMoveTime 2 noMoveTranslation 3 noMoveRotation 4\n"
    "  minMoveTime 5 maxMoveTime 6 contents body, corpse clipMask solid, playerclip selfCollision 0 fastEval "
    "}\n"
    "body \"chest\" { joint \"spine\" mod both model cylinder( ( -1, -2, -3 ), -( 4, 5, 6 ), 7 )\n"
    "  origin bonecenter( \"spine\", \"neck\" ) angles ( 10, 20, 30 ) density 0.5\n"
    "  inertiaScale ( 1 0 0 0 2 0 0 0 3 ) friction 0.5, 0.6, 0.7 contents solid clipMask monsterclip\n"
    "  selfCollision 1 containedJoints \"*spine -*neck\"\n"
    "  frictionDirection joint( \"neck\" ) contactMotorDirection -( 0, 0, 1 ) }\n"
    "body \"pelvis\" { joint \"origin\" model bone( joint( \"hip\" ), bonedir( \"hip\", \"knee\" ), 2.5 ) }\n"
    "body \"head\" { joint \"neck\" mod position model dodecahedron( ( 1, 1, 1 ), ( 2, 2, 2 ) ) }\n"
    "fixed \"f\" { body1 \"chest\" body2 \"head\" }\n"
    "ballAndSocketJoint \"b1\" { body1 \"chest\" body2 \"pelvis\" anchor joint( \"spine\" ) friction 0.25\n"
    "  conelimit ( 0, 0, 1 ), 30, -( 1, 0, 0 ) }\n"
    "ballAndSocketJoint \"b2\" { body1 \"chest\" body2 \"world\" pyramidlimit ( 0, 1, 0 ), 10, 20, 30, ( 0, "
    "0, 1 ) }\n"
    "ballAndSocketJoint \"b3\" { body1 \"chest\" body2 \"head\" }\n"
    "universalJoint \"u1\" { body1 \"head\" body2 \"chest\" anchor ( 1, 2, 3 ) shafts ( 0, 0, 1 ), ( 0, 1, 0 "
    ")\n"
    "  conelimit ( 1, 0, 0 ), 45 friction 0.75 }\n"
    "universalJoint \"u2\" { body1 \"head\" body2 \"chest\" pyramidlimit ( 1, 0, 0 ), 1, 2, 3 }\n"
    "hinge \"h\" { body1 \"head\" body2 \"chest\" anchor ( 1, 0, 0 ) axis bonedir( \"a\", \"b\" ) limit 1, "
    "2, 3 }\n"
    "hinge \"h2\" { body1 \"head\" body2 \"chest\" axis ( 0, 1, 0 ) }\n"
    "slider \"s\" { body1 \"head\" body2 \"chest\" axis -( 0, 0, 1 ) friction 0.125 }\n"
    "spring \"sp\" { body1 \"head\" body2 \"chest\" anchor1 joint( \"x\" ) anchor2 ( 4, 5, 6 ) friction 0.1\n"
    "  stretch 1 compress 2 damping 3 restLength 4 minLength 5 maxLength 6 }\n"
    "}\n";

}  // namespace

// Checks selected fields of the parsed figure first, since a round trip alone would not notice a
// value that is misread the same way both times.
TEST_F(DeclAFTest, ParsesEveryFormAndSavingGivesTheSameFigure) {
    koDeclAF* af = Define(richFigure);
    ASSERT_EQ(af->GetState(), PARSE_DONE);
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_STREQ(af->model.c_str(), "models/guard");
    // The settings give four friction numbers: the first three go to bodies and the fourth, 0.4,
    // to constraints.
    EXPECT_FLOAT_EQ(af->constraintFriction, 0.4f);
    // Named contents are joined by OR: body 0x100 and corpse 0x400 give 0x500. In the clip mask
    // below, solid 0x1 and playerclip 0x8 give 0x9.
    EXPECT_EQ(af->contents, 0x500);
    EXPECT_EQ(af->clipMask, 0x9);
    EXPECT_TRUE(af->fastEval);  // directly followed by "}"
    ASSERT_EQ(af->bodies.Num(), 3);
    // The body on joint "origin" moved to the front and the first took its place.
    EXPECT_STREQ(af->bodies[0]->name.c_str(), "pelvis");
    EXPECT_STREQ(af->bodies[1]->name.c_str(), "chest");
    const koDeclAF_Body& chest = *af->bodies[1];
    EXPECT_EQ(chest.modelType, AFMODEL_CYLINDER);
    // The third argument depends on the model: for a cylinder it is the number of sides, for a
    // bone, as in pelvis below, it is the width.
    EXPECT_EQ(chest.numSides, 7);
    // Parsing keeps the minus as a flag and leaves the coordinates as written, so the vector still
    // reads ( 4, 5, 6 ) here.
    EXPECT_TRUE(chest.shapeVec2.negate);
    EXPECT_EQ(chest.shapeVec2.vec, koVec3(4, 5, 6));
    // monsterclip is 0x10. The added 0x20 was not in the text: a body that is read to its end gets
    // it on top of its named contents, while the figure's own mask above does not.
    EXPECT_EQ(chest.clipMask, 0x10 | 0x20);
    EXPECT_EQ(chest.jointMod, AFJOINTMOD_BOTH);
    EXPECT_EQ(af->bodies[0]->friction[0], 0.1f);  // taken from the settings
    EXPECT_FLOAT_EQ(af->bodies[0]->width, 2.5f);
    ASSERT_EQ(af->constraints.Num(), 10);
    // Constraints keep the order of the text: index 1 is "b1" with its cone limit, and index 3 is
    // "b3", which gives no limit.
    EXPECT_EQ(af->constraints[1]->limit, AFLIMIT_CONE);
    EXPECT_EQ(af->constraints[3]->shafts[0].vec, koVec3(0, 0, 0));  // reset by the kind
    EXPECT_EQ(af->constraints[3]->limit, AFLIMIT_NONE);

    ASSERT_TRUE(af->RebuildTextSource());
    const std::string saved = Text(af);
    // The first cone limit saved has to be that of "b1", with the minus still before its last
    // vector. The source spells the keyword conelimit and the writer coneLimit; the parser takes
    // both.
    EXPECT_EQ(saved.find("coneLimit"), saved.find("coneLimit ( 0, 0, 1 ), 30, -( 1, 0, 0 )"));
    // Saving puts the decl's registered name in place of the x from the source text.
    EXPECT_NE(saved.find("articulatedFigure " + std::string(af->GetName()) + " {"), std::string::npos);
    const koDeclAF* again = Define(saved.c_str());
    EXPECT_EQ(again->GetState(), PARSE_DONE);
    // The list has not been cleared since the first parse, so this covers both. The saved text is
    // shown if the check fails.
    EXPECT_TRUE(services.common.warnings.empty()) << saved;
    // Index by index comparison works because the saved text already has pelvis in front, so the
    // second parse has nothing to reorder.
    ExpectSameFigure(*af, *again);

    // The default text is itself a figure that survives saving.
    koDeclAF* fallback = Define("{ nonsense }");
    EXPECT_TRUE(Warned("unknown keyword nonsense"));
    fallback->MakeDefault();
    ASSERT_EQ(fallback->bodies.Num(), 1);
    EXPECT_EQ(fallback->bodies[0]->clipMask, 0x421);
    ASSERT_TRUE(fallback->RebuildTextSource());
    ExpectSameFigure(*fallback, *Define(Text(fallback).c_str()));
}

// Runs a table of small texts, most of them faulty, then checks the order of settings, negated
// angles and the conversions between names and values.
TEST_F(DeclAFTest, GrammarFaultsAndContentLists) {
    struct Case {
        const char* text;
        const char* warning;  // nullptr: parses without a report
        int bodies;
        int clipMask;  // of the last body
    };
    // The masks show how far a body got. It starts with 0x401, solid and corpse, and still has
    // that when a fault cuts it short; a completed one also has 0x20, hence 0x421. A list replaces
    // the starting value, so "none, solid" gives 0x21, and adding water to solid gives the same.
    const Case cases[] = {
        {"{ body \"a\" { model box( ( 0, 0, 0 ), ( 1, 1, 1 ) ) } }", "no joint set for body", 1, 0},
        {"{ body \"Origin\" { joint \"origin\" } }", "may not be named", 1, 0},
        {"{ body \"a\" { joint \"j\" clipMask solid corpse } }", "unknown token corpse in body", 1, 0},
        {"{ body \"a\" { joint \"j\" clipMask none, solid } }", nullptr, 1, 0x21},
        {"{ body \"a\" { joint \"j\" clipMask solid, water } }", nullptr, 1, 0x21},
        {"{ body \"a\" { joint \"j\" model custom( ) } }", "custom models not yet implemented", 1, 0x401},
        {"{ body \"a\" { joint \"j\" model blob( ) } }", "unkown model type blob", 1, 0x401},
        {"{ body \"a\" { joint \"j\" origin sideways } }", "unknown token sideways in vector", 1, 0x401},
        {"{ settings { fastEval maybe } }", "expected boolean value for fastEval", 0, 0},
        {"{ settings { gravity 1 } }", "unknown token gravity in settings", 0, 0},
        {"{ hinge \"h\" { body1 \"a\" body2 \"b\" spin 3 } }", "unknown token spin in hinge", 0, 0},
        {"{ spring \"s\" { body1 \"\" } }", "no valid body1 specified for constraint 's'", 0, 0},
        {"{ body \"a\" { joint \"j\" } body \"a\" { joint \"k\" } }", "two bodies with the same name \"a\"",
         2, 0x421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without this, a report from an earlier row could satisfy this one, and the rows that
        // expect silence would fail.
        services.common.warnings.clear();
        const koDeclAF* af = Define(c.text);
        if (c.warning != nullptr) {
            EXPECT_TRUE(Warned(c.warning));
        } else {
            EXPECT_TRUE(services.common.warnings.empty());
        }
        // A failed parse keeps what it read; nothing is defaulted.
        ASSERT_EQ(af->bodies.Num(), c.bodies);
        // A zero mask in the table means that the mask is not compared, not that it should be
        // zero.
        if (c.bodies > 0 && c.clipMask != 0) {
            EXPECT_EQ(af->bodies[c.bodies - 1]->clipMask, c.clipMask);
        }
    }

    // Settings given after a body do not reach it.
    const koDeclAF* late =
        Define("{ body \"a\" { joint \"j\" } settings { friction 1, 2, 3 } body \"b\" { joint \"k\" } }");
    // A body copies the friction in force when it is read: "a" gets the built-in 0.01, while "b"
    // comes after the settings and gets 1. The fourth number, for constraints, may be left out.
    EXPECT_FLOAT_EQ(late->bodies[0]->friction[0], 0.01f);
    EXPECT_FLOAT_EQ(late->bodies[1]->friction[0], 1.0f);

    // A minus before the angles turns the body the other way.
    const koDeclAF* turned = Define("{ body \"a\" { joint \"j\" angles -( 10, 20, 30 ) } }");
    // Angles have no flag for the minus as vectors do; it is applied to the stored numbers during
    // the parse.
    EXPECT_EQ(turned->bodies[0]->angles, koAngles(-10, -20, -30));

    koStr str;
    // Bits without a name are left out of the string, and "none" stands for a list that ends up
    // empty. The 0x20 of bodies is such a bit, so it is not written when a figure is saved.
    EXPECT_STREQ(koDeclAF::ContentsToString(0x20, str), "none");
    EXPECT_STREQ(koDeclAF::ContentsToString(0x519, str), "solid, body, corpse, playerclip, monsterclip");
    EXPECT_EQ(koDeclAF::JointModFromString("BOTH"), AFJOINTMOD_BOTH);
    // Names match in any case, and an unknown one falls back to orientation rather than being
    // reported as an error.
    EXPECT_EQ(koDeclAF::JointModFromString("sideways"), AFJOINTMOD_ORIENTATION);
}

// Figures hold as many bodies and constraints as their texts give, past
// 65,536 in all; what they hold counts in the assets' shared bound, and with
// the bound met the rest of a figure is skipped with one warning.
TEST_F(DeclAFTest, PartsOfAllFiguresCountInTheSharedBound) {
    std::string text = "{\n";
    // One figure stays below 65,536 constraints, but the two together hold 80,000, which tells a
    // limit per figure from one on the total. Bodies "a" and "b" are not defined anywhere, and
    // parsing does not complain about that.
    for (int j = 0; j < 40000; j++) {
        text += "fixed \"c" + std::to_string(j) + "\" { body1 \"a\" body2 \"b\" }\n";
    }
    text += "}";
    const int64_t before = koAssetMemory::Held();
    const koDeclAF* a = Define(text.c_str());
    const koDeclAF* b = Define(text.c_str());
    EXPECT_EQ(a->constraints.Num(), 40000);
    EXPECT_EQ(b->constraints.Num(), 40000);
    // A lower bound only, since a figure may hold more than the constraint structs themselves,
    // such as their strings.
    EXPECT_GE(koAssetMemory::Held() - before, 80000 * static_cast<int64_t>(sizeof(koDeclAF_Constraint)));
    EXPECT_TRUE(services.common.warnings.empty());

    const int64_t filler = koAssetMemory::Left();
    // Claims all that is left, so the next constraint cannot fit without memory really being used
    // up. The count is shared by the process, so the same amount is given back right after the
    // parse, before any check.
    koAssetMemory::Count(filler);
    const koDeclAF* full = Define("{ fixed \"x\" { body1 \"a\" body2 \"b\" } }");
    koAssetMemory::Count(-filler);
    EXPECT_EQ(full->constraints.Num(), 0);
    EXPECT_TRUE(Warned(koAssetMemory::FullReason()));
}

namespace {

// Stands in for a model with two joints, "a" at ( 2, 0, 0 ) and "b" at ( 0, 4, 0 ). The model
// pointer is really an int that counts lookups, failed ones included. For an unknown name it
// returns false and leaves the origin untouched.
bool PoseJoint(void* model, const koJointMat*, const char* name, koVec3& origin, koMat3& axis) {
    ++*static_cast<int*>(model);
    axis = mat3_identity;
    if (!strcmp(name, "a")) {
        origin.Set(2, 0, 0);
        return true;
    }
    if (!strcmp(name, "b")) {
        origin.Set(0, 4, 0);
        return true;
    }
    return false;
}

}  // namespace

TEST_F(DeclAFTest, FinishResolvesJointsAndCanBeRepeated) {
    const koDeclAF* af = Define(
        "{ body \"a\" { joint \"j\" origin -( 1, 0, 0 ) model box( joint( \"a\" ), -bonecenter( \"a\", \"b\" "
        ") )\n"
        "  frictionDirection bonedir( \"a\", \"b\" ) contactMotorDirection joint( \"ghost\" ) } }");
    // Finish writes its results into the body's vectors, even through a const figure, so this one
    // reference shows the values before and after each pass.
    const koDeclAF_Body& b = *af->bodies[0];
    EXPECT_EQ(b.origin.vec, koVec3(1, 0, 0));
    int calls = 0;
    // The second pass must give the same values. The plain origin is the delicate one: its minus
    // is folded into the coordinates once, and applying it again would turn -1 back into 1.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        services.common.warnings.clear();
        af->Finish(PoseJoint, nullptr, &calls);
        EXPECT_EQ(b.origin.vec, koVec3(-1, 0, 0));
        EXPECT_EQ(b.shapeVec1.vec, koVec3(2, 0, 0));
        // The centre of "a" and "b" is ( 1, 2, 0 ), negated here. The bonedir below is "b" minus
        // "a", ( -2, 4, 0 ), and is not scaled to unit length. The unknown joint leaves a zero
        // vector and a warning.
        EXPECT_EQ(b.shapeVec2.vec, koVec3(-1, -2, 0));
        EXPECT_EQ(b.frictionDirection.vec, koVec3(-2, 4, 0));
        EXPECT_EQ(b.contactMotorDirection.vec, koVec3(0, 0, 0));
        EXPECT_TRUE(Warned("invalid joint ghost in joint() in '"));
    }
    // A pass makes six lookups: one for joint "a", two each for bonecenter and bonedir, and one
    // for "ghost". The body's own joint "j" is not looked up.
    EXPECT_EQ(calls, 12);

    // A finished figure saves what it resolved, and the text means the same.
    koDeclAF* mutableAf = const_cast<koDeclAF*>(af);
    ASSERT_TRUE(mutableAf->RebuildTextSource());
    const koDeclAF* again = Define(Text(af).c_str());
    EXPECT_EQ(again->bodies[0]->origin.vec, koVec3(-1, 0, 0));
    // Vectors built from joints are saved as their expression, not as the point found, so the
    // reread figure can be resolved against another pose. Only the plain origin is saved with its
    // sign worked in.
    EXPECT_EQ(again->bodies[0]->shapeVec2.type, AFVEC_BONECENTER);
    again->Finish(PoseJoint, nullptr, &calls);
    EXPECT_EQ(again->bodies[0]->origin.vec, koVec3(-1, 0, 0));
    EXPECT_EQ(again->bodies[0]->shapeVec2.vec, koVec3(-1, -2, 0));

    koStr str;
    koAFVector plain;
    plain.vec.Set(2.5f, -1.0f, 0.0f);
    // The second argument sets the number of decimals. Vectors that refer to joints print the
    // joint names and their minus, even after Finish.
    EXPECT_STREQ(plain.ToString(str, 2), "( 2.50, -1.00, 0.00 )");
    EXPECT_STREQ(af->bodies[0]->shapeVec2.ToString(str), "-bonecenter( \"a\", \"b\" )");
}

// Follows one figure through adding, renaming and deleting; each step relies on the state the one
// before it left.
TEST_F(DeclAFTest, EditingKeepsConstraintsInStep) {
    koDeclAF* af = Define(
        "{ body \"a\" { joint \"origin\" } body \"b\" { joint \"j\" }\n"
        "  fixed \"f\" { body1 \"a\" body2 \"b\" } hinge \"h\" { body1 \"b\" body2 \"world\" } }");
    af->NewConstraint("n");
    // A new constraint starts as a universal joint with the figure's first body as its body1.
    EXPECT_STREQ(af->constraints[2]->body1.c_str(), "a");
    EXPECT_EQ(af->constraints[2]->type, AFCONSTRAINT_UNIVERSAL);
    // Body names are matched without regard to case, so "B" finds "b". Constraints refer to bodies
    // by name, so the new name has to reach both body1 and body2 wherever the old one stood.
    af->RenameBody("B", "c");
    EXPECT_STREQ(af->bodies[1]->name.c_str(), "c");
    EXPECT_STREQ(af->constraints[0]->body2.c_str(), "c");
    EXPECT_STREQ(af->constraints[1]->body1.c_str(), "c");
    af->DeleteBody("C");
    ASSERT_EQ(af->bodies.Num(), 1);
    // Deleting "c" takes "f" and "h" with it, since each names it on one side. "n" does not, so it
    // remains and moves from index 2 to 0.
    ASSERT_EQ(af->constraints.Num(), 1);
    EXPECT_STREQ(af->constraints[0]->name.c_str(), "n");
    // This type has no text form, so saving has to fail, and it must leave the previous text whole
    // rather than half replaced.
    af->constraints[0]->type = AFCONSTRAINT_NONE;
    const std::string before = Text(af);
    EXPECT_FALSE(af->RebuildTextSource());
    EXPECT_EQ(Text(af), before);
}

TEST_F(DeclAFTest, PrintAFShowsTheSourceAndState) {
    const koDeclAF* af = Define("{ body \"a\" { joint \"origin\" } }");
    // Goes through the console command, so finding the figure by name is tested as well as the
    // printing. The checks look for fragments, which leaves the rest of the layout free to change.
    const std::string printed = Run(va("printAF %s", af->GetName()));
    EXPECT_NE(printed.find(va("articulatedFigure %s:\n", af->GetName())), std::string::npos) << printed;
    EXPECT_NE(printed.find("source: test/defined.af:"), std::string::npos);
    EXPECT_NE(printed.find("body \"a\""), std::string::npos);
    EXPECT_NE(printed.find("Parsed.\n"), std::string::npos);
    EXPECT_NE(Run("printAF nothing").find("articulatedFigure 'nothing' not found."), std::string::npos);
}
