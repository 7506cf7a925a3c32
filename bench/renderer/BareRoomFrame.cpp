// The comparator of the sample room's frame time: a bare GL program that
// draws the room's compiled triangles from the player start with the same
// interaction and bloom programs the client uses (a depth pass, one light's
// interaction, the scene copy and the full-screen bloom pass), with plain
// trilinear textures and nothing of the engine around it. It renders for at
// least a second and prints "msec: <time per frame>".
//
//   tw_bare_room_frame <compiled map .proc> <glprogs folder>
//
// Run it under the same display and GL as the client (see
// sample_room_frame_time.sh).
#include <GL/glew.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The window, viewport, scene texture, view aspect and pixel read-back all take their size from
// this pair, so a change here keeps them in step.
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// The sample room's player start (eye 64 units above it) and its light.
constexpr float EYE[3] = {96.0f, 96.0f, 48.0f + 64.0f};
constexpr float YAW_DEGREES = 45.0f;
constexpr float LIGHT_ORIGIN[3] = {420.0f, 120.0f, 200.0f};
constexpr float LIGHT_RADIUS[3] = {520.0f, 520.0f, 400.0f};
constexpr float LIGHT_COLOR[4] = {1.0f, 0.9f, 0.8f, 1.0f};

// One interleaved vertex, 14 floats or 56 bytes. The attribute pointers set in main use
// sizeof(Vertex) as their stride, so a new field needs no change there.
struct Vertex {
    float xyz[3];
    float st[2];
    float normal[3];
    float tangents[2][3];
};

// Exits with status 1 and never returns, so callers can go on as if their check had passed. A
// wrong argument count ends with status 2 instead.
[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "tw_bare_room_frame: %s\n", what);
    exit(1);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(("cannot read " + path).c_str());
    }
    std::stringstream s;
    // An empty file puts nothing into the stream and comes back as an empty string, not as an
    // error; the callers notice that something is missing.
    s << in.rdbuf();
    return s.str();
}

// The text with /* */ comments blanked and brackets spaced, ready for >>.
std::string Tokenisable(std::string text) {
    // Comparing i + 1 with the size, rather than i with size() - 1, keeps an empty text from
    // wrapping the unsigned bound.
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] == '/' && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? text.size() : end + 2;
            for (size_t j = i; j < stop; j++) {
                text[j] = ' ';
            }
        }
    }
    std::string spaced;
    for (char c : text) {
        // The stream reader splits on white space alone, so "(1 2)" has to become " ( 1 2 ) " for
        // each bracket to be read as a token of its own.
        if (c == '(' || c == ')' || c == '{' || c == '}') {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    return spaced;
}

// Builds two directions at right angles to n and to each other: a is axis x n scaled to length 1,
// b is n x a. The normal must be of unit length for b to be so too. For n = (0, 0, 1) this gives a
// = (0, -1, 0) and b = (1, 0, 0).
void Perpendiculars(const float n[3], float a[3], float b[3]) {
    static const float up[3] = {0, 0, 1};
    static const float ahead[3] = {1, 0, 0};
    // The helper axis must not be near parallel to n, or the cross product shrinks towards zero
    // and the division by its length breaks down. Normals within about 26 degrees of vertical
    // therefore use the x axis.
    const float* axis = std::fabs(n[2]) < 0.9f ? up : ahead;
    a[0] = axis[1] * n[2] - axis[2] * n[1];
    a[1] = axis[2] * n[0] - axis[0] * n[2];
    a[2] = axis[0] * n[1] - axis[1] * n[0];
    const float l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (int i = 0; i < 3; i++) {
        a[i] /= l;
    }
    b[0] = n[1] * a[2] - n[2] * a[1];
    b[1] = n[2] * a[0] - n[0] * a[2];
    b[2] = n[0] * a[1] - n[1] * a[0];
}

// The world areas' surfaces of a .proc file (models named "_area<n>").
void LoadAreaSurfaces(const std::string& path, std::vector<Vertex>& verts, std::vector<GLuint>& indexes) {
    std::istringstream in(Tokenisable(ReadText(path)));
    std::string token;
    while (in >> token) {
        // Everything outside a model is skipped token by token, including the closing brace that
        // each model leaves unread.
        if (token != "model") {
            continue;
        }
        std::string brace, name;
        int numSurfaces = 0, sky = 0;
        in >> brace >> name >> numSurfaces >> sky;
        // The token still has its opening quote, so the prefix is matched with it. Other models
        // are parsed all the same, to keep the stream in step, but their vertices and indexes are
        // dropped.
        const bool area = name.rfind("\"_area", 0) == 0;
        for (int s = 0; s < numSurfaces; s++) {
            std::string material;
            int numVerts = 0, numIndexes = 0;
            in >> brace >> material >> numVerts >> numIndexes;
            // Indexes in the file count from the start of their own surface. Adding the number of
            // vertices stored so far makes them valid in the shared array: with 4 stored, index 2
            // becomes 6.
            const GLuint base = static_cast<GLuint>(verts.size());
            for (int v = 0; v < numVerts; v++) {
                Vertex vert{};
                std::string paren;
                in >> paren >> vert.xyz[0] >> vert.xyz[1] >> vert.xyz[2] >> vert.st[0] >> vert.st[1] >>
                    vert.normal[0] >> vert.normal[1] >> vert.normal[2] >> paren;
                Perpendiculars(vert.normal, vert.tangents[0], vert.tangents[1]);
                if (area) {
                    verts.push_back(vert);
                }
            }
            for (int i = 0; i < numIndexes; i++) {
                GLuint index = 0;
                in >> index;
                if (area) {
                    indexes.push_back(base + index);
                }
            }
            in >> brace;
        }
        // A failed read leaves the stream failed and makes the later reads do nothing, so one test
        // after the whole model catches a cut or malformed file.
        if (!in) {
            Fail("the .proc file ended inside a model");
        }
    }
    if (indexes.empty()) {
        Fail("no area surfaces in the .proc file");
    }
}

GLuint ArbProgram(GLenum target, const std::string& text) {
    GLuint program = 0;
    glGenProgramsARB(1, &program);
    glBindProgramARB(target, program);
    glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()), text.c_str());
    // GL reports position -1 when the program text loaded without error; any other value is the
    // offset of the first error.
    GLint errorAt = -1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorAt);
    if (errorAt != -1) {
        Fail(reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB)));
    }
    return program;
}

// The "!!ARBvp1.0" or "!!ARBfp1.0" program of a .vfp file, up to its END.
std::string ProgramOf(const std::string& vfp, const char* header) {
    const size_t start = vfp.find(header);
    // If the header was not found, start is npos, and a search from there finds nothing either, so
    // both cases reach the check below.
    const size_t end = vfp.find("END", start);
    if (start == std::string::npos || end == std::string::npos) {
        Fail("a program is missing from interaction.vfp");
    }
    // The 3 added to the length keeps the word END, which the ARB program grammar requires as the
    // last statement.
    return vfp.substr(start, end + 3 - start);
}

GLuint GlslProgram(const std::string& vertexText, const std::string& fragmentText) {
    const GLuint program = glCreateProgram();
    const std::string* texts[2] = {&vertexText, &fragmentText};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    for (int i = 0; i < 2; i++) {
        const GLuint shader = glCreateShader(kinds[i]);
        const char* source = texts[i]->c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            Fail("the bloom shader does not compile");
        }
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        Fail("the bloom program does not link");
    }
    return program;
}

// A mipmapped texture of one colour, as the room's generated images are.
GLuint SolidTexture(GLenum target, int size, const GLubyte rgba[4]) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    std::vector<GLubyte> pixels;
    const int faces = target == GL_TEXTURE_CUBE_MAP ? 6 : 1;
    // The chain must run down to 1 x 1, or the trilinear filter set below makes the texture
    // incomplete. A size of 16 gives five levels: 16, 8, 4, 2, 1.
    for (int level = 0, s = size; s >= 1; level++, s /= 2) {
        pixels.assign(static_cast<size_t>(s) * s * 4, 0);
        for (size_t i = 0; i < pixels.size(); i++) {
            pixels[i] = rgba[i % 4];
        }
        for (int f = 0; f < faces; f++) {
            // The six cube face targets are consecutive enum values, so adding f to the first
            // reaches each face.
            const GLenum face = faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : target;
            glTexImage2D(face, level, GL_RGBA8, s, s, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        }
    }
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return texture;
}

// Loads both matrices afresh. It has to run every frame, because the bloom pass replaces them with
// its own flat projection.
void SetUpView() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const float zNear = 3.0f;
    // Half of a 90 degree horizontal view: at the near plane of 3 units xMax is 3, and yMax is 3 *
    // 480 / 640 = 2.25.
    const float xMax = zNear * std::tan(45.0f * static_cast<float>(M_PI) / 180.0f);
    const float yMax = xMax * HEIGHT / WIDTH;
    glFrustum(-xMax, xMax, -yMax, yMax, zNear, 4096.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // world: x forward, y left, z up; GL: -z forward, x right, y up
    const float yaw = YAW_DEGREES * static_cast<float>(M_PI) / 180.0f;
    const float forward[3] = {std::cos(yaw), std::sin(yaw), 0.0f};
    const float left[3] = {-std::sin(yaw), std::cos(yaw), 0.0f};
    // OpenGL reads this column by column, so the rows of the rotation are right (minus left), up
    // and minus forward.
    const float m[16] = {-left[0], 0.0f, -forward[0], 0.0f, -left[1], 0.0f, -forward[1], 0.0f,
                         -left[2], 1.0f, -forward[2], 0.0f, 0.0f,     0.0f, 0.0f,        1.0f};
    glLoadMatrixf(m);
    // The translation is multiplied on the right of the rotation, so points are first moved
    // relative to the eye and then turned.
    glTranslatef(-EYE[0], -EYE[1], -EYE[2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tw_bare_room_frame <map.proc> <glprogs folder>\n");
        return 2;
    }
    std::vector<Vertex> verts;
    std::vector<GLuint> indexes;
    // The map is read before the display is opened, so a bad path fails without a window
    // appearing.
    LoadAreaSurfaces(argv[1], verts, indexes);
    const std::string glprogs = argv[2];

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        Fail("no display");
    }
    int attributes[] = {GLX_RGBA,
                        GLX_DOUBLEBUFFER,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_DEPTH_SIZE,
                        24,
                        GLX_STENCIL_SIZE,
                        8,
                        None};
    XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr) {
        Fail("no GL visual");
    }
    const Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes windowAttributes{};
    // A window whose visual differs from its parent's needs a colormap made for that visual, or
    // the X server rejects it.
    windowAttributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    const Window window = XCreateWindow(display, root, 0, 0, WIDTH, HEIGHT, 0, visual->depth, InputOutput,
                                        visual->visual, CWColormap, &windowAttributes);
    XMapWindow(display, window);
    const GLXContext context = glXCreateContext(display, visual, nullptr, True);
    glXMakeCurrent(display, window, context);
    // GLEW looks up the GL entry points through the current context, so this must follow
    // glXMakeCurrent and come before the first program or shader call.
    if (glewInit() != GLEW_OK) {
        Fail("GLEW does not start");
    }

    const std::string vfp = ReadText(glprogs + "/interaction.vfp");
    const GLuint vertexProgram = ArbProgram(GL_VERTEX_PROGRAM_ARB, ProgramOf(vfp, "!!ARBvp1.0"));
    const GLuint fragmentProgram = ArbProgram(GL_FRAGMENT_PROGRAM_ARB, ProgramOf(vfp, "!!ARBfp1.0"));
    const GLuint bloom =
        GlslProgram(ReadText(glprogs + "/tarnwick_bloom.vs"), ReadText(glprogs + "/tarnwick_bloom.fs"));

    const GLubyte white[4] = {255, 255, 255, 255};
    const GLubyte flat[4] = {128, 128, 255, 255};
    const GLubyte grey[4] = {128, 128, 128, 255};
    // units: normalisation cube, bump, falloff, projection, diffuse, specular, specular table
    const GLuint textures[7] = {
        SolidTexture(GL_TEXTURE_CUBE_MAP, 32, flat), SolidTexture(GL_TEXTURE_2D, 16, flat),
        SolidTexture(GL_TEXTURE_2D, 16, white),      SolidTexture(GL_TEXTURE_2D, 16, white),
        SolidTexture(GL_TEXTURE_2D, 16, white),      SolidTexture(GL_TEXTURE_2D, 16, grey),
        SolidTexture(GL_TEXTURE_2D, 256, grey)};
    // Entry n of both arrays belongs to texture unit n, so the two lists must keep the same order.
    const GLenum targets[7] = {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D, GL_TEXTURE_2D, GL_TEXTURE_2D,
                               GL_TEXTURE_2D,       GL_TEXTURE_2D, GL_TEXTURE_2D};

    GLuint scene = 0;
    glGenTextures(1, &scene);
    glBindTexture(GL_TEXTURE_2D, scene);
    // Only storage is allocated here; each frame copies the back buffer into it. With a single
    // level, the minifying filter must be one without mipmaps.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, WIDTH, HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glViewport(0, 0, WIDTH, HEIGHT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    // Faces that are counter-clockwise on screen are OpenGL's front by default, so culling them
    // keeps the clockwise ones.
    glCullFace(GL_FRONT);

    const Vertex* v0 = verts.data();
    glEnableClientState(GL_VERTEX_ARRAY);
    // No buffer object is bound, so GL reads straight from the vector at every draw. verts and
    // indexes must not be resized after this point.
    glVertexPointer(3, GL_FLOAT, sizeof(Vertex), v0->xyz);

    // These scales map the light's box to 0..1. In x, 420 - 520 = -100 gives 0, the light's centre
    // 420 gives 0.5 and 940 gives 1.
    const float s = 0.5f / LIGHT_RADIUS[0];
    const float t = 0.5f / LIGHT_RADIUS[1];
    const float q = 0.5f / LIGHT_RADIUS[2];
    // The position in this table sets the parameter number: entry i goes to vertex environment
    // parameter 4 + i, so the 13 entries fill 4 to 16 and a row put in the middle shifts all after
    // it.
    const float envs[][4] = {
        {LIGHT_ORIGIN[0], LIGHT_ORIGIN[1], LIGHT_ORIGIN[2], 1.0f},  // 4 light origin
        {EYE[0], EYE[1], EYE[2], 1.0f},                             // 5 view origin
        {s, 0.0f, 0.0f, 0.5f - s * LIGHT_ORIGIN[0]},                // 6 projection S
        {0.0f, t, 0.0f, 0.5f - t * LIGHT_ORIGIN[1]},                // 7 projection T
        {0.0f, 0.0f, 0.0f, 1.0f},                                   // 8 projection Q
        {0.0f, 0.0f, q, 0.5f - q * LIGHT_ORIGIN[2]},                // 9 falloff
        {1, 0, 0, 0},
        {0, 1, 0, 0},
        {1, 0, 0, 0},
        {0, 1, 0, 0},
        {1, 0, 0, 0},
        {0, 1, 0, 0},              // 10..15 rows
        {0.0f, 1.0f, 0.0f, 0.0f},  // 16 colour scale, offset
    };
    const float threshold[4] = {-1.0f, 0.0f, 0.0f, 0.0f};

    // Draws one whole frame and puts back the state it changed, so that the next call starts
    // alike. With present false the image stays in the back buffer for reading.
    auto frame = [&](bool present) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        SetUpView();

        // depth pass
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        // The interaction pass later tests for equal depth, so both passes must give each vertex
        // exactly the same position.
        glDepthFunc(GL_LESS);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexes.size()), GL_UNSIGNED_INT, indexes.data());
        // glClear obeys the colour mask too, so leaving it off would also stop the next frame's
        // colour clear.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

        // the light's interaction, added where the depth pass left the nearest surface
        glDepthFunc(GL_EQUAL);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glEnable(GL_VERTEX_PROGRAM_ARB);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        glBindProgramARB(GL_VERTEX_PROGRAM_ARB, vertexProgram);
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, fragmentProgram);
        for (int i = 0; i < static_cast<int>(sizeof(envs) / sizeof(envs[0])); i++) {
            glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 4 + i, envs[i]);
        }
        glProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, LIGHT_COLOR);
        glProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 1, LIGHT_COLOR);
        glProgramEnvParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 7, threshold);
        for (int unit = 0; unit < 7; unit++) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(targets[unit], textures[unit]);
        }
        glEnableVertexAttribArrayARB(8);
        glEnableVertexAttribArrayARB(9);
        glEnableVertexAttribArrayARB(10);
        glEnableVertexAttribArrayARB(11);
        glVertexAttribPointerARB(8, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), v0->st);
        glVertexAttribPointerARB(9, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), v0->tangents[0]);
        glVertexAttribPointerARB(10, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), v0->tangents[1]);
        glVertexAttribPointerARB(11, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), v0->normal);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexes.size()), GL_UNSIGNED_INT, indexes.data());
        // These arrays serve the interaction alone; the depth pass of the next frame reads
        // positions only.
        for (int attrib = 8; attrib <= 11; attrib++) {
            glDisableVertexAttribArrayARB(attrib);
        }
        glDisable(GL_VERTEX_PROGRAM_ARB);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        glDisable(GL_BLEND);
        // The binding loop left unit 6 active. The scene must be bound on unit 0, which the bloom
        // sampler is set to read.
        glActiveTexture(GL_TEXTURE0);

        // bloom over a copy of the scene
        glBindTexture(GL_TEXTURE_2D, scene);
        // The copy has to come before the quad, which overwrites the same back buffer.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, WIDTH, HEIGHT);
        // The depth function is still GL_EQUAL here, so with the test left on the quad would fail
        // against the room's depths.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glUseProgram(bloom);
        // Uniforms are set on the program in use, hence after glUseProgram. A name the linked
        // program lacks gives location -1, which GL ignores without an error.
        glUniform1i(glGetUniformLocation(bloom, "Scene"), 0);
        glUniform2f(glGetUniformLocation(bloom, "invTexSize"), 1.0f / WIDTH, 1.0f / HEIGHT);
        glUniform1f(glGetUniformLocation(bloom, "bloomThreshold"), 0.72f);
        glUniform1f(glGetUniformLocation(bloom, "bloomSoftKnee"), 0.15f);
        glUniform1f(glGetUniformLocation(bloom, "bloomIntensity"), 0.45f);
        glUniform1f(glGetUniformLocation(bloom, "bloomRadius"), 1.35f);
        glUniform1f(glGetUniformLocation(bloom, "bloomEnabled"), 1.0f);
        glUniform1f(glGetUniformLocation(bloom, "toneMapEnabled"), 0.0f);
        glUniform1f(glGetUniformLocation(bloom, "hdrExposure"), 1.0f);
        glUniform1f(glGetUniformLocation(bloom, "hdrSaturation"), 1.0f);
        glUniform1f(glGetUniformLocation(bloom, "hdrContrast"), 1.0f);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(0, 1);
        glVertex2f(0, 1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(1, 0);
        glVertex2f(1, 0);
        glEnd();
        glUseProgram(0);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);

        if (present) {
            glXSwapBuffers(display, window);
        }
        // Waits until GL has carried out the frame, so the clock measures the drawing and not just
        // the queuing of commands.
        glFinish();
    };

    // An untimed first frame takes the first-use costs. The error check after it also catches
    // errors left by the set-up calls, since GL keeps them until they are read.
    frame(true);
    if (glGetError() != GL_NO_ERROR) {
        Fail("a GL error in the frame");
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int count = 0;
    double elapsed = 0.0;
    // At least one frame is timed, so count is never zero in the division below. 400 frames in
    // 1000 ms print 2.5.
    do {
        frame(true);
        count++;
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    } while (elapsed < 1000.0);
    // the share of the window the room lights, to show that it was drawn
    frame(false);
    std::vector<GLubyte> pixels(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    // A swap leaves the back buffer's contents undefined, which is why the frame read here was
    // drawn without presenting it.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // A pixel counts as lit when its three colours add up to more than 24: (8, 8, 8) does not,
        // (9, 8, 8) does.
        lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 24 ? 1 : 0;
    }
    printf("triangles: %zu  lit: %d%%  msec: %.1f\n", indexes.size() / 3, lit * 100 / (WIDTH * HEIGHT),
           elapsed / count);

    // The context is released first, as GLX puts off destroying one that is still current.
    glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
