// Full-screen pass of the bloom and tone-mapping stage: the quad arrives in
// a 0-1 orthographic projection and carries the scene copy's coordinates.
#version 110

varying vec2 sceneCoord;

void main() {
    sceneCoord = gl_MultiTexCoord0.xy;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
