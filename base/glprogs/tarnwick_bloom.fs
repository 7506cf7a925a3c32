// Bloom, tone mapping and colour correction of the finished scene. With bloom
// and tone mapping off and saturation and contrast at 1 the scene is passed
// through untouched.
#version 110

uniform sampler2D Scene;
uniform vec2 invTexSize;
uniform float bloomThreshold;
uniform float bloomSoftKnee;
uniform float bloomIntensity;
uniform float bloomRadius;
uniform float bloomEnabled;
uniform float toneMapEnabled;
uniform float hdrExposure;
uniform float hdrSaturation;
uniform float hdrContrast;

varying vec2 sceneCoord;

// The part of a colour above the threshold, eased in over the knee so that
// colours near the threshold do not switch on abruptly.
vec3 BrightPart(vec3 c) {
    float brightness = max(c.r, max(c.g, c.b));
    float knee = bloomThreshold * bloomSoftKnee + 0.00001;
    float soft = clamp(brightness - bloomThreshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee);
    float contribution = max(soft, brightness - bloomThreshold) / max(brightness, 0.00001);
    return c * contribution;
}

// Bright parts gathered from two rings of taps around the pixel, weighted
// by distance.
vec3 Bloom(vec2 uv) {
    vec2 step = invTexSize * bloomRadius;
    vec3 sum = BrightPart(texture2D(Scene, uv).rgb);
    float weight = 1.0;
    for (int ring = 1; ring <= 2; ring++) {
        float r = float(ring) * 2.0;
        float w = 1.0 / (1.0 + r);
        for (int i = 0; i < 8; i++) {
            float a = float(i) * 0.785398;
            vec2 offset = vec2(cos(a), sin(a)) * r * step;
            sum += BrightPart(texture2D(Scene, uv + offset).rgb) * w;
            weight += w;
        }
    }
    return sum / weight;
}

void main() {
    vec3 color = texture2D(Scene, sceneCoord).rgb;

    if (bloomEnabled > 0.5) {
        color += Bloom(sceneCoord) * bloomIntensity;
    }
    if (toneMapEnabled > 0.5) {
        // exposure, then a curve that maps any brightness below 1
        color *= hdrExposure;
        color = color / (vec3(1.0) + color) * 2.0;
    }
    if (abs(hdrSaturation - 1.0) > 0.0005) {
        float luma = dot(color, vec3(0.2126, 0.7152, 0.0722));
        color = mix(vec3(luma), color, hdrSaturation);
    }
    if (abs(hdrContrast - 1.0) > 0.0005) {
        color = (color - vec3(0.5)) * hdrContrast + vec3(0.5);
    }
    gl_FragColor = vec4(clamp(color, 0.0, 1.0), 1.0);
}
