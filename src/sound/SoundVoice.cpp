/*
 * Works out how loudly each source channel plays on each output of a fixed speaker layout.
 * InitSurround turns a channel mask into static tables shared by all voices: which output drives
 * which speaker, and a ring of left and right neighbours. CalculateSurround combines those tables
 * with the voice's own position, centerFraction and innerRadius, so InitSurround has to run first,
 * and again when the layout changes.
 */
#include "sound/SoundVoice.h"

#include <algorithm>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/math/Math.h"

extern koCVar s_subFraction;

namespace {

// C is the sine and cosine of 45 degrees, A and B the cosine and sine of 22.5, so points built
// from them lie on the unit circle.
constexpr float C = 0.70710677f;
constexpr float A = 0.9238795f;
constexpr float B = 0.38268343f;
constexpr int SPEAKER_CENTER = 2;
constexpr int SPEAKER_LFE = 3;

const float initialPositions[koSoundVoice_Base::MAX_SPEAKERS][2] = {
    {C, C}, {C, -C}, {0, 0}, {0, 0}, {-C, C}, {-C, -C}, {A, B}, {A, -B}, {-1, 0}, {0, 1}, {0, -1}};
// Following these links from speaker 0 gives 9, 4, 8, 5, 10, 1, 7, 6 and 0 again; initialRight
// runs the same ring backwards. Centre and LFE are outside the ring and link to themselves.
const int initialLeft[koSoundVoice_Base::MAX_SPEAKERS] = {9, 7, 2, 3, 8, 10, 0, 6, 5, 4, 1};
const int initialRight[koSoundVoice_Base::MAX_SPEAKERS] = {6, 10, 2, 3, 9, 8, 7, 1, 4, 0, 5};

float Distance(float x0, float y0, float x1, float y1) {
    return koMath::Sqrt((x0 - x1) * (x0 - x1) + (y0 - y1) * (y0 - y1));
}

}  // namespace

int koSoundVoice_Base::dstChannels = 0;
unsigned int koSoundVoice_Base::dstMask = 0;
int koSoundVoice_Base::dstCenter = -1;
int koSoundVoice_Base::dstLFE = -1;
int koSoundVoice_Base::dstMap[MAX_OUTPUTS] = {};
int koSoundVoice_Base::invMap[MAX_SPEAKERS] = {};
float koSoundVoice_Base::omniLevel = 1.0f;
float koSoundVoice_Base::speakerPositions[MAX_SPEAKERS][2] = {};
int koSoundVoice_Base::speakerLeft[MAX_SPEAKERS] = {};
int koSoundVoice_Base::speakerRight[MAX_SPEAKERS] = {};

void koSoundVoice_Base::InitSurround(int outputChannels, int channelMask) {
    dstChannels = outputChannels;
    dstMask = unsigned(channelMask);
    memcpy(speakerPositions, initialPositions, sizeof(speakerPositions));
    memcpy(speakerLeft, initialLeft, sizeof(speakerLeft));
    memcpy(speakerRight, initialRight, sizeof(speakerRight));
    dstCenter = -1;
    dstLFE = -1;
    memset(dstMap, 0, sizeof(dstMap));
    memset(invMap, 0, sizeof(invMap));
    int next = 0;
    for (int speaker = 0; speaker < MAX_SPEAKERS && next < MAX_OUTPUTS; speaker++) {
        if ((dstMask & (1u << speaker)) != 0) {
            // Outputs follow the set bits from the lowest up: mask 0x33 assigns outputs 0 to 3 to
            // speakers 0, 1, 4 and 5.
            dstMap[next] = speaker;
            invMap[speaker] = next;
            if (speaker == SPEAKER_CENTER) {
                dstCenter = next;
            } else if (speaker == SPEAKER_LFE) {
                dstLFE = next;
            }
            next++;
        } else if (speaker != SPEAKER_CENTER && speaker != SPEAKER_LFE) {
            // An absent speaker is unlinked by joining its two neighbours. With mask 0x33,
            // dropping 6 and then 7 leaves 0 and 1 adjacent, so a sound in front pans straight
            // between them.
            const int left = speakerLeft[speaker];
            const int right = speakerRight[speaker];
            speakerRight[left] = right;
            speakerLeft[right] = left;
        }
    }
    // Centre and LFE take no share of the omni level: six outputs including both leave four, so
    // 0.25 each.
    int n = outputChannels;
    n -= (dstMask & (1u << SPEAKER_LFE)) != 0 ? 1 : 0;
    n -= (dstMask & (1u << SPEAKER_CENTER)) != 0 ? 1 : 0;
    omniLevel = n <= 0 ? 1.0f : 1.0f / float(n);
}

// The matrix needs room for outputs times sourceChannels floats. The stereo case sets only some
// entries and then scales them all, so the caller has to clear the matrix beforehand.
void koSoundVoice_Base::CalculateSurround(int sourceChannels, float* matrix, float scale) const {
    if (dstChannels == 1) {
        if (sourceChannels == 1) {
            matrix[0] = scale;
        } else if (sourceChannels == 2) {
            matrix[0] = 0.7071f * scale;
            matrix[1] = 0.7071f * scale;
        }
        return;
    }
    // Only the first MAX_OUTPUTS outputs have speakers.
    const int outputs = std::min(std::max(dstChannels, 0), int(MAX_OUTPUTS));
    const float lfe = s_subFraction.GetFloat();
    if (sourceChannels == 1) {
        float x = position.x;
        float y = position.y;
        float center = centerFraction;
        const float r2 = x * x + y * y;
        // Within 0.1 units of the listener the direction means nothing, and dividing by the length
        // could divide by zero.
        if (r2 <= 0.01f) {
            for (int k = 0; k < outputs; k++) {
                matrix[k] = omniLevel;
            }
        } else {
            const float r = r2 * koMath::InvSqrt(r2);
            x /= r;
            y /= r;
            float directional = 1.0f;
            float omni = 0.0f;
            // Inside innerRadius the sound spreads out: at distance 8 of 32, directional is 0.25
            // and omni 0.75.
            if (innerRadius > r) {
                directional = r / innerRadius;
                omni = 1.0f - directional;
            }
            omni *= omniLevel;
            if (dstCenter != -1) {
                // Only sounds ahead feed the centre, and the other outputs give up that share;
                // straight ahead with centerFraction 1 they get nothing.
                center *= std::max(x, 0.0f);
                directional *= 1.0f - center;
                omni *= 1.0f - center;
            }
            int nearest = 0;
            float best = 0.0f;
            for (int k = 0; k < outputs; k++) {
                const float* p = speakerPositions[dstMap[k]];
                const float dot = p[0] * x + p[1] * y;
                if (k == 0 || dot > best) {
                    best = dot;
                    nearest = k;
                }
            }
            const int s = dstMap[nearest];
            const float* sp = speakerPositions[s];
            // The sign of the 2D cross product tells on which side of the nearest speaker the
            // source lies; positive is left.
            const int neighbour = sp[0] * y - sp[1] * x > 0.0f ? speakerLeft[s] : speakerRight[s];
            const float* np = speakerPositions[neighbour];
            const float p = Distance(x, y, sp[0], sp[1]);
            const float q = Distance(x, y, np[0], np[1]);
            float weight[MAX_OUTPUTS] = {};
            // Mends a fault: where the neighbour is the nearest speaker itself (a ring
            // of one), the weights add up instead of the second overwriting the first.
            if (p + q > 0.0f) {
                // The closer speaker gets the larger weight, and the two add up to 1: equal
                // distances give 0.5 each.
                weight[nearest] = q / (p + q);
                weight[invMap[neighbour]] += p / (p + q);
            } else {
                weight[nearest] = 1.0f;
            }
            for (int k = 0; k < outputs; k++) {
                matrix[k] = directional * weight[k] + omni;
            }
        }
        // LFE and centre are written last because they replace whatever the panning loop put
        // there.
        if (dstLFE != -1 && dstLFE < outputs) {
            matrix[dstLFE] = lfe;
        }
        if (dstCenter != -1 && dstCenter < outputs) {
            matrix[dstCenter] = center;
        }
    } else if (sourceChannels == 2) {
        if (outputs < 2) {
            return;  // no room for a left and a right output
        }
        // With two sources per output, entry 0 is left to output 0 and entry 3 is right to output
        // 1.
        matrix[0] = 1.0f;
        matrix[3] = 1.0f;
        if (dstLFE != -1 && dstLFE < outputs) {
            matrix[dstLFE * 2] = 0.5f * lfe;
            matrix[dstLFE * 2 + 1] = 0.5f * lfe;
        }
    } else {
        common->Warning("We don't support %d channel sound files", sourceChannels);
        return;
    }
    for (int i = 0; i < outputs * sourceChannels; i++) {
        matrix[i] *= scale;
    }
}
