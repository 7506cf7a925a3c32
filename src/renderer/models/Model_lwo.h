/*
 * Describes LightWave models in memory and declares the functions that read, link and release
 * them. An lwReader wraps an open koFile and passes through the chunk readers, which build linked
 * records gathered under one st_lwObject. Chunk readers take the chunk's byte size, and those for
 * polygons and vertex maps also take offsets that place their indices within the layer's arrays.
 * Later passes work on the loaded points and polygons to derive bounds, normals, surface pointers
 * and vertex map references, and several of them need the results of earlier ones.
 */
#ifndef TW_RENDERER_MODEL_LWO_H
#define TW_RENDERER_MODEL_LWO_H

// LightWave object files ("LWO2" and the older "LWOB") read into a tree of
// plain records. The reader is plain functions over plain records; every
// block comes from the core allocator and every record is released through
// the lwFree* functions. Each load's running byte count, which doubles as the
// error state, lives in its lwReader.

#include <cstdint>

#include "framework/File.h"

// Packs four characters with the first in the top byte, so 'T', 'C', 'B', ' ' gives 0x54434220 and
// a tag can be compared as one integer. Pass plain ASCII: a negative char would sign-extend and
// set the bits of the characters before it.
#define LWID_(a, b, c, d)                                                                                    \
    ((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) | \
     (d))

// The byte count's error value: once set, every primitive reads nothing and
// returns its zero value until a caller sets the count again.
const int LW_FLEN_ERROR = -9999;

// The common head of the records kept in lists. The list helpers see bare void pointers, so the
// compiler cannot check the layout: a listed record must keep next and prev as its first two
// members, in this order.
struct st_lwNode {
    st_lwNode* next;
    st_lwNode* prev;
};

struct st_lwPlugin {
    st_lwPlugin* next;
    st_lwPlugin* prev;
    char* ordinal;
    char* name;
    int flags;
    void* data;
};

// ---- envelopes ----

struct st_lwKey {
    st_lwKey* next;
    st_lwKey* prev;
    float value;
    float time;
    uint32_t shape;
    // Tension, continuity and bias belong to TCB keys; the Hermite and Bezier shapes keep their
    // coefficients in params instead. Check shape before using either set.
    float tension;
    float continuity;
    float bias;
    float params[4];
};

struct st_lwEnvelope {
    st_lwEnvelope* next;
    st_lwEnvelope* prev;
    int index;
    int type;
    char* name;
    st_lwKey* keys;
    int keyCount;
    int preBehavior;
    int postBehavior;
    st_lwPlugin* channelFilters;
    int channelFilterCount;
};

// What an envelope yields outside its keys: preBehavior applies before the first key, postBehavior
// after the last. The numbers are the codes stored in the file, so they must not be renumbered.
enum {
    BEH_RESET = 0,
    BEH_CONSTANT = 1,
    BEH_REPEAT = 2,
    BEH_OSCILLATE = 3,
    BEH_OFFSET = 4,
    BEH_LINEAR = 5,
};

const uint32_t SHAPE_TCB = LWID_('T', 'C', 'B', ' ');
const uint32_t SHAPE_HERM = LWID_('H', 'E', 'R', 'M');
const uint32_t SHAPE_BEZI = LWID_('B', 'E', 'Z', 'I');
const uint32_t SHAPE_LINE = LWID_('L', 'I', 'N', 'E');
const uint32_t SHAPE_STEP = LWID_('S', 'T', 'E', 'P');
const uint32_t SHAPE_BEZ2 = LWID_('B', 'E', 'Z', '2');

// ---- surfaces, textures, clips ----

struct st_lwTexture;

struct st_lwAnimFloat {
    float value;
    // An index to look up with lwFindEnvelope, not a pointer, so this record owns no envelope.
    int envelope;
};

struct st_lwAnimVector {
    float value[3];
    int envelope;
};

struct st_lwChannel {
    float value;
    int envelope;
    st_lwTexture* textures;
};

struct st_lwColorChannel {
    float rgb[3];
    int envelope;
    st_lwTexture* textures;
};

struct st_lwReflectChannel {
    float value;
    int envelope;
    st_lwTexture* textures;
    int options;
    int clipIndex;
    float seamAngle;
};

struct st_lwLineParams {
    short enabled;
    unsigned short flags;
    st_lwAnimFloat size;
};

struct st_lwTMap {
    st_lwAnimVector size;
    st_lwAnimVector center;
    st_lwAnimVector rotation;
    st_lwAnimVector falloff;
    int falloffType;
    char* referenceObject;
    int coordinateSystem;
};

struct st_lwImageParams {
    int clipIndex;
    int projection;
    char* vmapName;
    int axis;
    int wrapWidthType;
    int wrapHeightType;
    st_lwAnimFloat wrapWidth;
    st_lwAnimFloat wrapHeight;
    float antialiasStrength;
    int antialiasFlags;
    int pixelBlending;
    st_lwAnimFloat sticky;
    st_lwAnimFloat amplitude;
};

struct st_lwProcParams {
    int axis;
    float value[3];
    char* name;
    void* data;
};

struct st_lwGradientKey {
    st_lwGradientKey* next;
    st_lwGradientKey* prev;
    float value;
    float color[4];
};

struct st_lwGradientParams {
    char* parameterName;
    char* itemName;
    float start;
    float end;
    int repeat;
    st_lwGradientKey* keys;
    // The record stores no length for this array or for the key list, so a loop over it must take
    // its bound from walking keys.
    short* interpolations;
};

struct st_lwTexture {
    st_lwTexture* next;
    st_lwTexture* prev;
    char* ordinal;
    uint32_t type;
    uint32_t channel;
    st_lwAnimFloat opacity;
    short opacityType;
    short enabled;
    short negative;
    short axis;
    // One member is live at a time, chosen by type. The members overlay pointers on other data, so
    // reading or freeing through the wrong one would treat unrelated bytes as an address.
    union {
        st_lwImageParams imageMap;
        st_lwProcParams procedural;
        st_lwGradientParams gradient;
    } param;
    st_lwTMap mapping;
};

struct st_lwSurface {
    st_lwSurface* next;
    st_lwSurface* prev;
    char* name;
    char* sourceName;
    st_lwColorChannel color;
    st_lwChannel luminosity;
    st_lwChannel diffuse;
    st_lwChannel specularity;
    st_lwChannel glossiness;
    st_lwReflectChannel reflection;
    st_lwReflectChannel transparency;
    st_lwChannel eta;
    st_lwChannel translucency;
    st_lwChannel bump;
    float smoothing;
    int sideFlags;
    float alpha;
    int alphaMode;
    st_lwAnimFloat colorHighlights;
    st_lwAnimFloat colorFilter;
    st_lwAnimFloat additiveTransparency;
    st_lwAnimFloat diffuseSharpness;
    st_lwAnimFloat glow;
    st_lwLineParams line;
    st_lwPlugin* shaders;
    int shaderCount;
};

struct st_lwClipStill {
    char* name;
};
struct st_lwClipSeq {
    char* prefix;
    char* suffix;
    int digits;
    int flags;
    int offset;
    int start;
    int end;
};
struct st_lwClipAnim {
    char* name;
    char* server;
    void* data;
};
struct st_lwClipXRef {
    char* string;
    int index;
};
struct st_lwClipCycle {
    char* name;
    int low;
    int high;
};

struct st_lwClip {
    st_lwClip* next;
    st_lwClip* prev;
    int index;
    uint32_t type;
    // As with a texture's param, type decides which member is live and therefore which strings may
    // be read or released.
    union {
        st_lwClipStill still;
        st_lwClipSeq sequence;
        st_lwClipAnim animation;
        st_lwClipXRef reference;
        st_lwClipCycle cycle;
    } source;
    float startTime;
    float duration;
    float frameRate;
    st_lwAnimFloat contrast;
    st_lwAnimFloat brightness;
    st_lwAnimFloat saturation;
    st_lwAnimFloat hue;
    st_lwAnimFloat gamma;
    int negative;
    st_lwPlugin* imageFilters;
    int imageFilterCount;
    st_lwPlugin* pixelFilters;
    int pixelFilterCount;
};

// ---- geometry ----

struct st_lwVMap {
    st_lwVMap* next;
    st_lwVMap* prev;
    char* name;
    uint32_t type;
    int dimension;
    int count;
    int perPolygon;
    int* pointIndices;
    int* polygonIndices;
    // One row per entry, each with dimension floats: a UV map with dimension 2 and count 3 has
    // three rows of two. Row i goes with pointIndices[i] and, when perPolygon is set, with
    // polygonIndices[i] too.
    float** values;
    int listOffset;  // free for the converters: where this map's entries start in their concatenation
};

// Refers to one entry of a map: index selects the row in the map's arrays, not a point. The map
// itself belongs to the layer's list, so freeing a reference must not free it.
struct st_lwVMapRef {
    st_lwVMap* vmap;
    int index;
};

struct st_lwPointEntry {
    float position[3];
    int polygonCount;
    int* polygons;
    int vmapCount;
    st_lwVMapRef* vmaps;
};

struct st_lwPolygonCorner {
    int index;
    float normal[3];
    int vmapCount;
    st_lwVMapRef* vmaps;
};

struct st_lwPolygonEntry {
    st_lwSurface* surface;  // holds the tag index (cast) until the surfaces are resolved
    int part;
    int smoothingGroup;
    int flags;
    uint32_t type;
    float normal[3];
    int cornerCount;
    st_lwPolygonCorner* corners;
};

struct st_lwPointList {
    int count;
    int offset;
    st_lwPointEntry* points;
};

struct st_lwPolygonList {
    int count;
    int offset;
    int cornerCount;
    int cornerOffset;
    st_lwPolygonEntry* polygons;
};

struct st_lwTagList {
    int count;
    int offset;
    char** tags;
};

struct st_lwLayer {
    st_lwLayer* next;
    st_lwLayer* prev;
    char* name;
    int index;
    int parent;
    int flags;
    float pivot[3];
    float bounds[6];
    st_lwPointList points;
    st_lwPolygonList polygons;
    int vmapCount;
    st_lwVMap* vmaps;
};

struct st_lwObject {
    int64_t timeStamp;
    st_lwLayer* layers;
    st_lwEnvelope* envelopes;
    st_lwClip* clips;
    st_lwSurface* surfaces;
    st_lwTagList tagList;
    int layerCount;
    int envelopeCount;
    int clipCount;
    int surfaceCount;
};

// ---- byte readers ----

// One file being read and the bytes counted since a block reader last reset
// `flen` (LW_FLEN_ERROR is the sticky error state). Every load has its own,
// so two loads may run at once.
struct lwReader {
    // The reader has no destructor and does not close the file; that stays with whoever opened it.
    koFile* file;
    // Has no default, unlike the counters below, so set it before the first primitive read. The
    // unread rest of a chunk is its size minus this count: 20 bytes with 14 counted leaves 6. Test
    // for LW_FLEN_ERROR first, since 20 minus -9999 would give 10019.
    int flen;
    // what the file asked for so far, against its bounds
    int geometryChunks = 0;
    // Wider than the int counts it adds up, so the total can be compared with its bound without
    // wrapping first.
    int64_t corners = 0;
    int envelopeKeys = 0;
    int surfaceBlocks = 0;

    // These forward straight to the file and leave flen alone. Code that calls them directly must
    // keep the byte count right itself.
    int Read(void* buffer, int len) { return file->Read(buffer, len); }
    int Seek(long offset, fsOrigin_t origin) { return file->Seek(offset, origin); }
    int Tell() { return file->Tell(); }
    int Length() { return file->Length(); }
};

// A view of one chunk held in memory: reads never pass `end`, and count into
// the reader's `flen`; running out sets the error state instead.
struct lwCursor {
    // The cursor owns neither the bytes nor the count it points to, so the chunk buffer and the
    // reader must both outlive it.
    const unsigned char* pos;
    const unsigned char* end;
    int* flen;
};

// The returned block belongs to the caller, who releases it with lwFree.
void* getbytes(lwReader* fp, int size);
void skipbytes(lwReader* fp, int n);
int getI1(lwReader* fp);
// Multi-byte values are big-endian in the file: bytes 01 02 read as 258.
short getI2(lwReader* fp);
int getI4(lwReader* fp);
unsigned char getU1(lwReader* fp);
unsigned short getU2(lwReader* fp);
unsigned int getU4(lwReader* fp);
// Reads an index of variable length: two bytes, or four when the first is 0xFF, which is then
// dropped. 00 05 gives 5, and FF 01 00 00 gives 65536. Zero is both a valid index and the error
// result, so check flen to tell them apart.
int getVX(lwReader* fp);
float getF4(lwReader* fp);
// Strings end in a zero byte and are padded to an even length, so "abc" and "ab" both take four
// bytes in the file.
char* getS0(lwReader* fp);

int sgetI1(lwCursor* bp);
short sgetI2(lwCursor* bp);
int sgetI4(lwCursor* bp);
unsigned char sgetU1(lwCursor* bp);
unsigned short sgetU2(lwCursor* bp);
unsigned int sgetU4(lwCursor* bp);
int sgetVX(lwCursor* bp);
float sgetF4(lwCursor* bp);
char* sgetS0(lwCursor* bp);

// ---- lists ----

void lwListFree(void* list, void (*freeNode)(void*));
// Takes the address of the list head, so that an empty list, whose head is null, can receive its
// first node.
void lwListAdd(void** list, void* node);
void lwListInsert(void** list, void* node, int (*compare)(void*, void*));
void lwFree(void* ptr);
void lwFreePlugin(st_lwPlugin* plugin);

// ---- envelopes ----

st_lwEnvelope* lwGetEnvelope(lwReader* fp, int cksize);
void lwFreeEnvelope(st_lwEnvelope* env);
st_lwEnvelope* lwFindEnvelope(st_lwEnvelope* list, int index);
float evalEnvelope(st_lwEnvelope* env, float time);

// ---- surfaces, textures, clips ----

st_lwSurface* lwDefaultSurface();
st_lwSurface* lwGetSurface(lwReader* fp, int cksize);
// The older format names images inside the surface block rather than in chunks of their own, which
// is why this reader is also given the object.
st_lwSurface* lwGetSurface5(lwReader* fp, int cksize, st_lwObject* obj);
st_lwTexture* lwGetTexture(lwReader* fp, int bloksz, uint32_t type);
int lwGetTHeader(lwReader* fp, int hsz, st_lwTexture* tex);
int lwGetTMap(lwReader* fp, int tmapsz, st_lwTMap* tmap);
int lwGetImageMap(lwReader* fp, int rsz, st_lwTexture* tex);
int lwGetProcedural(lwReader* fp, int rsz, st_lwTexture* tex);
int lwGetGradient(lwReader* fp, int rsz, st_lwTexture* tex);
st_lwPlugin* lwGetShader(lwReader* fp, int bloksz);
st_lwClip* lwGetClip(lwReader* fp, int cksize);
st_lwClip* lwFindClip(st_lwClip* list, int index);
void lwFreeSurface(st_lwSurface* surf);
void lwFreeTexture(st_lwTexture* tex);
void lwFreeClip(st_lwClip* clip);

// ---- objects ----

st_lwObject* lwGetObject(const char* filename, uint32_t* failID, int* failpos);
st_lwObject* lwGetObject5(const char* filename, uint32_t* failID, int* failpos);
// The same readers over a file the caller opened and still owns.
st_lwObject* lwGetObjectFromFile(koFile* fp, uint32_t* failID, int* failpos);
void lwFreeObject(st_lwObject* object);
void lwFreeLayer(st_lwLayer* layer);
void lwFreePoints(st_lwPointList* point);
void lwFreePolygons(st_lwPolygonList* plist);
void lwFreeTags(st_lwTagList* tlist);
void lwFreeVMap(st_lwVMap* vmap);

// A point is three 4-byte floats, so a 96-byte chunk holds 8 points.
int lwGetPoints(lwReader* fp, int cksize, st_lwPointList* point);
// Point indices in the file count from the latest point chunk, so ptoffset is the number of points
// the layer held before it: with 8 earlier points, index 3 means entry 11.
int lwGetPolygons(lwReader* fp, int cksize, st_lwPolygonList* plist, int ptoffset);
int lwGetPolygons5(lwReader* fp, int cksize, st_lwPolygonList* plist, int ptoffset);
int lwAllocPolygons(st_lwPolygonList* plist, int npols, int nverts);
int lwGetTags(lwReader* fp, int cksize, st_lwTagList* tlist);
int lwGetPolygonTags(lwReader* fp, int cksize, st_lwTagList* tlist, st_lwPolygonList* plist);
st_lwVMap* lwGetVMap(lwReader* fp, int cksize, int ptoffset, int poloffset, int perpoly);

// The array parameter is really a pointer, so the caller must supply room for six floats: the
// minimum corner, then the maximum.
void lwGetBoundingBox(st_lwPointList* point, float bbox[6]);
void lwGetPolyNormals(st_lwPointList* point, st_lwPolygonList* polygon);
int lwGetPointPolygons(st_lwPointList* point, st_lwPolygonList* polygon);
// Must run after the polygon tags are read and before anything follows a polygon's surface, which
// until then is an integer in pointer form. The list head and count are passed by address because
// both may change.
int lwResolvePolySurfaces(st_lwPolygonList* polygons, st_lwTagList* tagList, st_lwSurface** surfaces,
                          int* surfaceCount);
// Needs the face normals from lwGetPolyNormals and the point-to-polygon lists from
// lwGetPointPolygons. It receives no surface list, so a surface's smoothing angle can be reached
// here only through the resolved polygon pointers.
void lwGetVertNormals(st_lwPointList* point, st_lwPolygonList* polygon);
int lwGetPointVMaps(st_lwPointList* point, st_lwVMap* vmap);
int lwGetPolyVMaps(st_lwPolygonList* polygon, st_lwVMap* vmap);

float dot(const float a[], const float b[]);
void cross(const float a[], const float b[], float c[]);
void normalize(float v[]);

#endif
