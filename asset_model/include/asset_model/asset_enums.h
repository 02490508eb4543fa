#pragma once
// Enumerations of the asset records and of the asset system. The numbers are
// stored in scene files, read by the renderer and exposed to Python: never
// renumber an enumerator.

#include "core/types.h"

// Which fields of a MaterialAsset are explicitly set: one bit per field, in field order.
enum class EMaterialProperty : u32 {
    Off = 0,
    Opacity = 0x1,
    Clipping = 0x2,
    Sidedness = 0x4,
    NormalMode = 0x8,
    Features = 0x10,
    AlbedoColor = 0x20,
    Emission = 0x40,
    PerceptualRoughness = 0x80,
    Metalness = 0x100,
    CutOffValue = 0x200,
    Anisotropy = 0x400,
    UVScale = 0x800,
    AlbedoTexture = 0x1000,
    NormalTexture = 0x2000,
    ArmTexture = 0x4000,
    EmissionTexture = 0x8000,
    Sampler = 0x10000,
};

constexpr u32 operator|(EMaterialProperty a, EMaterialProperty b) { return u32(a) | u32(b); }
constexpr u32 operator|(u32 a, EMaterialProperty b) { return a | u32(b); }
constexpr u32 operator&(u32 a, EMaterialProperty b) { return a & u32(b); }
inline u32& operator|=(u32& a, EMaterialProperty b) { return a = a | u32(b); }

enum class EMaterialFeatures : u32 { Standard = 0, Anisotropy = 1 };
enum class EMaterialOpacity : u16 { Opaque = 0, Transparent = 1 };
enum class EMaterialClipping : u16 { Off = 0, On = 1 };
enum class EMaterialSidedness : u16 { Single = 0, Double = 1 };
enum class ENormalMode : u16 { Flip = 0, Mirror = 1, Off = 2 };

enum class EInstanceType : u32 { Primitive = 0, DynamicMesh = 1, Mesh = 2, SubScene = 3 };
enum class EPrimitiveType : u32 { Plane = 0, Sphere = 1, Cylinder = 2, Capsule = 3, Box = 4 };
enum class EAntiAliasing : u32 { Off = 0, FXAA = 1, SMAA = 2, MSAA2x = 3, MSAA4x = 4, MSAA8x = 5 };

// A new LightAsset holds the value 4, which names no kind of light.
enum class ELightType : u32 { Directional = 0, Point = 1, Spot = 2, Area = 3 };
constexpr ELightType kLightTypeNone = ELightType(4);

enum class ELightUnit : u32 { Lux = 0, Lumen = 1, Candela = 2, Nit = 3, EV100 = 4 };
enum class EAreaShape : u32 { Rectangle = 0, Sphere = 1, Tube = 2, Disc = 3 };
enum class EEnvMapLayout : u32 { LongLat = 0, Column = 1, Row = 2, HorizontalCross = 3, VerticalCross = 4 };
enum class EEnvMapParallax : u32 { None = 0, Box = 1 };

// A new AnimationAsset holds the value 1, which names no kind of animation.
enum class EAnimationType : u32 { Transform = 0 };
constexpr EAnimationType kAnimationTypeNone = EAnimationType(1);

enum class ELightFieldType : u32 { GaussianField = 0, SparseGrid = 1 };
enum class EToneMapper : u32 { Off = 0, Reinhard = 1, Neutral = 2, ACES_1_3 = 3, LUT = 4 };

// Asset system: result of loading or processing an asset.
enum class EAssetResult : u32 {
    Success = 0,
    OutOfMemory = 1,
    URINotFound = 2,
    InvalidData = 3,
    AssetNotFound = 4,
    AssetWrongState = 5,
};

// Asset system: status of an asset.
enum class EAssetStatus : i32 {
    Failed = -1,
    Empty = 0,
    Created = 1,
    Loading = 2,
    Ready = 3,
    Complete = 4,
};

enum class EAssetType : u32 {
    Unknown = 0,
    Binary = 1,
    Texture = 2,
    IBL = 3,
    Mesh = 4,
    Material = 5,
    Sampler = 6,
    Primitive = 7,
    CameraProfile = 8,
    Animation = 9,
    GaussianField = 10,
    VoxelLightField = 11,
    SparseGrid = 12,
    LUT = 13,
    Scene = 14,
    CapturedDataset = 15,
};
constexpr u32 kAssetTypeCount = 16;

// Format of a source file, decided by its lower-case extension. 12 and 18 belong to no extension.
enum class EFileFormat : u32 {
    JSON = 0,
    OBJ = 1,
    STL = 2,
    GLTF = 3,
    GLB = 4,
    PNG = 5,
    JPG = 6,
    BMP = 7,
    TGA = 8,
    HDR = 9,
    DDS = 10,
    EXR = 11,
    URDF = 13,
    PLY = 14,
    SPZ = 15,
    CUBE = 16,
    SMCUBE = 17,
    Unknown = 19,
};
