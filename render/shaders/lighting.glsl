// Sun, ambient, shadow and fog shared by every lit fragment shader. The scene environment set
// is the last set of the pipeline: ENV_SET is defined by the includer.

layout(set = ENV_SET, binding = 0) uniform sampler2DShadow shadowMap;

layout(set = ENV_SET, binding = 1) uniform Scene {
    mat4 lightViewProj;
    vec4 sunDirection;  // towards the sun
    vec4 sunColor;
    vec4 ambient;
    vec4 fog;           // rgb colour, w distance
    vec4 eyeAndTime;
} scene;

// 1 lit, 0 in shadow; a 2 x 2 comparison with the sampler's own filtering.
float SunVisibility(vec3 worldPos) {
    vec4 clip = scene.lightViewProj * vec4(worldPos, 1.0);
    vec3 ndc = clip.xyz / clip.w;
    vec2 uv = ndc.xy * 0.5 + 0.5;
    if (uv.x <= 0.0 || uv.x >= 1.0 || uv.y <= 0.0 || uv.y >= 1.0 || ndc.z >= 1.0) {
        return 1.0;
    }
    return texture(shadowMap, vec3(uv, ndc.z));
}

vec3 Light(vec3 albedo, vec3 normal, vec3 worldPos) {
    vec3 n = length(normal) > 0.0 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
    float ndl = max(dot(n, normalize(scene.sunDirection.xyz)), 0.0);
    vec3 lit = albedo * (scene.ambient.rgb + scene.sunColor.rgb * ndl * SunVisibility(worldPos));
    float dist = length(worldPos - scene.eyeAndTime.xyz);
    float f = clamp(dist / max(scene.fog.w, 1.0), 0.0, 1.0);
    return mix(lit, scene.fog.rgb, f * f);
}
