/*
 * Turns doubles and 64-bit integers into decimal text. A double is split into an integer
 * significand and a power of two, toDecimal finds the shortest digits that read back, trailing
 * zeros move into the decimal exponent, and the shorter of fixed and exponent form is written.
 * Integers skip those steps and go out in pairs and blocks of eight digits. The inner writers rely
 * on their callers for room and for nonzero input, and some copy more bytes than they keep;
 * toChars puts a bounds check around them.
 */
#include "core/number_text.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace helper::number_text {

namespace {

// Holds the full product of two 64-bit factors in roundToOdd, and in writeExactWhole a whole
// number that may be too large for 64 bits.
__extension__ typedef unsigned __int128 U128;  // GCC and Clang both have it

constexpr int kSignificandBits = 52;
// The leading 1 that a normal double implies but does not store. One less than this, 2^52 - 1, is
// the mask for the stored fraction bits.
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << kSignificandBits;
// Eleven bits. After the shift by kSignificandBits the sign sits just above them, so this mask
// also drops it. All eleven set marks an infinity or not a number.
constexpr int kExponentMask = 0x7FF;
// With this bias a normal double equals c * 2^q for an integer c and q = biased exponent - 1075.
// For 1.0 the biased exponent is 1023, so q is -52 and c is 2^52.
constexpr int kExponentBias = 1075;  // 1023, and the significand read as an integer

// floor(q * log10(2)), floor(q * log10(3/4 * 2)) and floor(e * log2(10)) in fixed point, exact
// over every exponent a double has.
constexpr int floorLog10Pow2(int q) {
    // The factor is log10(2) scaled by 2^41. The shift rounds towards minus infinity for negative
    // q as well, which toDecimal needs: q = -56 gives -16.86 and so -17, where an integer division
    // would give -16. The product stays far inside 64 bits, since q stays within 1100 of zero.
    return static_cast<int>((std::int64_t{q} * 661971961083) >> 41);
}
constexpr int floorLog10ThreeQuartersPow2(int q) {
    // Subtracting 274743187321 adds log10(3/4), again scaled by 2^41, so the result is the floor
    // of log10(3/4 * 2^q). For q = 0 that is -0.12, hence -1. The offset has to go in before the
    // shift; afterwards it would act on a number already rounded.
    return static_cast<int>((std::int64_t{q} * 661971961083 - 274743187321) >> 41);
}
constexpr int floorLog2Pow10(int e) {
    // The same scheme with log2(10) scaled by 2^38. For e = 17 it gives 56, as 10^17 lies between
    // 2^56 and 2^57; for e = -1 it gives -4, as 0.1 lies between 1/16 and 1/8.
    return static_cast<int>((std::int64_t{e} * 913124641741) >> 38);
}

// A 128-bit value, high * 2^64 + low, kept as two words so that roundToOdd can multiply each by a
// 64-bit factor in a U128.
struct Power {
    std::uint64_t high;
    std::uint64_t low;
};

// 10^e for e in [kMinPower, kMaxPower], as ceil(10^e / 2^(floorLog2Pow10(e) - 127)): 128 bits
// with the top one set, exact wherever 10^e fits.
constexpr int kMinPower = -292;
// The limits follow from toDecimal, which looks up 10^-k. The smallest q, -1074, gives k = -324
// and so the power 324; the largest q, 971, gives k = 292 and the power -292.
constexpr int kMaxPower = 324;
// Entry e sits at index e - kMinPower, so 10^0 is at index 292 and the order matters. The scaling
// puts each value in [2^127, 2^128): 10^1 is stored as 10 * 2^124. Inexact powers are rounded up,
// as the final d after the run of c in 10^-1 shows, and roundToOdd's remainder test depends on
// that direction.
constexpr Power kPowersOfTen[kMaxPower - kMinPower + 1] = {
    {0xff77b1fcbebcdc4fU, 0x25e8e89c13bb0f7bU},  // 10^-292
    {0x9faacf3df73609b1U, 0x77b191618c54e9adU},  // 10^-291
    {0xc795830d75038c1dU, 0xd59df5b9ef6a2418U},  // 10^-290
    {0xf97ae3d0d2446f25U, 0x4b0573286b44ad1eU},  // 10^-289
    {0x9becce62836ac577U, 0x4ee367f9430aec33U},  // 10^-288
    {0xc2e801fb244576d5U, 0x229c41f793cda740U},  // 10^-287
    {0xf3a20279ed56d48aU, 0x6b43527578c11110U},  // 10^-286
    {0x9845418c345644d6U, 0x830a13896b78aaaaU},  // 10^-285
    {0xbe5691ef416bd60cU, 0x23cc986bc656d554U},  // 10^-284
    {0xedec366b11c6cb8fU, 0x2cbfbe86b7ec8aa9U},  // 10^-283
    {0x94b3a202eb1c3f39U, 0x7bf7d71432f3d6aaU},  // 10^-282
    {0xb9e08a83a5e34f07U, 0xdaf5ccd93fb0cc54U},  // 10^-281
    {0xe858ad248f5c22c9U, 0xd1b3400f8f9cff69U},  // 10^-280
    {0x91376c36d99995beU, 0x23100809b9c21fa2U},  // 10^-279
    {0xb58547448ffffb2dU, 0xabd40a0c2832a78bU},  // 10^-278
    {0xe2e69915b3fff9f9U, 0x16c90c8f323f516dU},  // 10^-277
    {0x8dd01fad907ffc3bU, 0xae3da7d97f6792e4U},  // 10^-276
    {0xb1442798f49ffb4aU, 0x99cd11cfdf41779dU},  // 10^-275
    {0xdd95317f31c7fa1dU, 0x40405643d711d584U},  // 10^-274
    {0x8a7d3eef7f1cfc52U, 0x482835ea666b2573U},  // 10^-273
    {0xad1c8eab5ee43b66U, 0xda3243650005eed0U},  // 10^-272
    {0xd863b256369d4a40U, 0x90bed43e40076a83U},  // 10^-271
    {0x873e4f75e2224e68U, 0x5a7744a6e804a292U},  // 10^-270
    {0xa90de3535aaae202U, 0x711515d0a205cb37U},  // 10^-269
    {0xd3515c2831559a83U, 0x0d5a5b44ca873e04U},  // 10^-268
    {0x8412d9991ed58091U, 0xe858790afe9486c3U},  // 10^-267
    {0xa5178fff668ae0b6U, 0x626e974dbe39a873U},  // 10^-266
    {0xce5d73ff402d98e3U, 0xfb0a3d212dc81290U},  // 10^-265
    {0x80fa687f881c7f8eU, 0x7ce66634bc9d0b9aU},  // 10^-264
    {0xa139029f6a239f72U, 0x1c1fffc1ebc44e81U},  // 10^-263
    {0xc987434744ac874eU, 0xa327ffb266b56221U},  // 10^-262
    {0xfbe9141915d7a922U, 0x4bf1ff9f0062baa9U},  // 10^-261
    {0x9d71ac8fada6c9b5U, 0x6f773fc3603db4aaU},  // 10^-260
    {0xc4ce17b399107c22U, 0xcb550fb4384d21d4U},  // 10^-259
    {0xf6019da07f549b2bU, 0x7e2a53a146606a49U},  // 10^-258
    {0x99c102844f94e0fbU, 0x2eda7444cbfc426eU},  // 10^-257
    {0xc0314325637a1939U, 0xfa911155fefb5309U},  // 10^-256
    {0xf03d93eebc589f88U, 0x793555ab7eba27cbU},  // 10^-255
    {0x96267c7535b763b5U, 0x4bc1558b2f3458dfU},  // 10^-254
    {0xbbb01b9283253ca2U, 0x9eb1aaedfb016f17U},  // 10^-253
    {0xea9c227723ee8bcbU, 0x465e15a979c1caddU},  // 10^-252
    {0x92a1958a7675175fU, 0x0bfacd89ec191ecaU},  // 10^-251
    {0xb749faed14125d36U, 0xcef980ec671f667cU},  // 10^-250
    {0xe51c79a85916f484U, 0x82b7e12780e7401bU},  // 10^-249
    {0x8f31cc0937ae58d2U, 0xd1b2ecb8b0908811U},  // 10^-248
    {0xb2fe3f0b8599ef07U, 0x861fa7e6dcb4aa16U},  // 10^-247
    {0xdfbdcece67006ac9U, 0x67a791e093e1d49bU},  // 10^-246
    {0x8bd6a141006042bdU, 0xe0c8bb2c5c6d24e1U},  // 10^-245
    {0xaecc49914078536dU, 0x58fae9f773886e19U},  // 10^-244
    {0xda7f5bf590966848U, 0xaf39a475506a899fU},  // 10^-243
    {0x888f99797a5e012dU, 0x6d8406c952429604U},  // 10^-242
    {0xaab37fd7d8f58178U, 0xc8e5087ba6d33b84U},  // 10^-241
    {0xd5605fcdcf32e1d6U, 0xfb1e4a9a90880a65U},  // 10^-240
    {0x855c3be0a17fcd26U, 0x5cf2eea09a550680U},  // 10^-239
    {0xa6b34ad8c9dfc06fU, 0xf42faa48c0ea481fU},  // 10^-238
    {0xd0601d8efc57b08bU, 0xf13b94daf124da27U},  // 10^-237
    {0x823c12795db6ce57U, 0x76c53d08d6b70859U},  // 10^-236
    {0xa2cb1717b52481edU, 0x54768c4b0c64ca6fU},  // 10^-235
    {0xcb7ddcdda26da268U, 0xa9942f5dcf7dfd0aU},  // 10^-234
    {0xfe5d54150b090b02U, 0xd3f93b35435d7c4dU},  // 10^-233
    {0x9efa548d26e5a6e1U, 0xc47bc5014a1a6db0U},  // 10^-232
    {0xc6b8e9b0709f109aU, 0x359ab6419ca1091cU},  // 10^-231
    {0xf867241c8cc6d4c0U, 0xc30163d203c94b63U},  // 10^-230
    {0x9b407691d7fc44f8U, 0x79e0de63425dcf1eU},  // 10^-229
    {0xc21094364dfb5636U, 0x985915fc12f542e5U},  // 10^-228
    {0xf294b943e17a2bc4U, 0x3e6f5b7b17b2939eU},  // 10^-227
    {0x979cf3ca6cec5b5aU, 0xa705992ceecf9c43U},  // 10^-226
    {0xbd8430bd08277231U, 0x50c6ff782a838354U},  // 10^-225
    {0xece53cec4a314ebdU, 0xa4f8bf5635246429U},  // 10^-224
    {0x940f4613ae5ed136U, 0x871b7795e136be9aU},  // 10^-223
    {0xb913179899f68584U, 0x28e2557b59846e40U},  // 10^-222
    {0xe757dd7ec07426e5U, 0x331aeada2fe589d0U},  // 10^-221
    {0x9096ea6f3848984fU, 0x3ff0d2c85def7622U},  // 10^-220
    {0xb4bca50b065abe63U, 0x0fed077a756b53aaU},  // 10^-219
    {0xe1ebce4dc7f16dfbU, 0xd3e8495912c62895U},  // 10^-218
    {0x8d3360f09cf6e4bdU, 0x64712dd7abbbd95dU},  // 10^-217
    {0xb080392cc4349decU, 0xbd8d794d96aacfb4U},  // 10^-216
    {0xdca04777f541c567U, 0xecf0d7a0fc5583a1U},  // 10^-215
    {0x89e42caaf9491b60U, 0xf41686c49db57245U},  // 10^-214
    {0xac5d37d5b79b6239U, 0x311c2875c522ced6U},  // 10^-213
    {0xd77485cb25823ac7U, 0x7d633293366b828cU},  // 10^-212
    {0x86a8d39ef77164bcU, 0xae5dff9c02033198U},  // 10^-211
    {0xa8530886b54dbdebU, 0xd9f57f830283fdfdU},  // 10^-210
    {0xd267caa862a12d66U, 0xd072df63c324fd7cU},  // 10^-209
    {0x8380dea93da4bc60U, 0x4247cb9e59f71e6eU},  // 10^-208
    {0xa46116538d0deb78U, 0x52d9be85f074e609U},  // 10^-207
    {0xcd795be870516656U, 0x67902e276c921f8cU},  // 10^-206
    {0x806bd9714632dff6U, 0x00ba1cd8a3db53b7U},  // 10^-205
    {0xa086cfcd97bf97f3U, 0x80e8a40eccd228a5U},  // 10^-204
    {0xc8a883c0fdaf7df0U, 0x6122cd128006b2ceU},  // 10^-203
    {0xfad2a4b13d1b5d6cU, 0x796b805720085f82U},  // 10^-202
    {0x9cc3a6eec6311a63U, 0xcbe3303674053bb1U},  // 10^-201
    {0xc3f490aa77bd60fcU, 0xbedbfc4411068a9dU},  // 10^-200
    {0xf4f1b4d515acb93bU, 0xee92fb5515482d45U},  // 10^-199
    {0x991711052d8bf3c5U, 0x751bdd152d4d1c4bU},  // 10^-198
    {0xbf5cd54678eef0b6U, 0xd262d45a78a0635eU},  // 10^-197
    {0xef340a98172aace4U, 0x86fb897116c87c35U},  // 10^-196
    {0x9580869f0e7aac0eU, 0xd45d35e6ae3d4da1U},  // 10^-195
    {0xbae0a846d2195712U, 0x8974836059cca10aU},  // 10^-194
    {0xe998d258869facd7U, 0x2bd1a438703fc94cU},  // 10^-193
    {0x91ff83775423cc06U, 0x7b6306a34627ddd0U},  // 10^-192
    {0xb67f6455292cbf08U, 0x1a3bc84c17b1d543U},  // 10^-191
    {0xe41f3d6a7377eecaU, 0x20caba5f1d9e4a94U},  // 10^-190
    {0x8e938662882af53eU, 0x547eb47b7282ee9dU},  // 10^-189
    {0xb23867fb2a35b28dU, 0xe99e619a4f23aa44U},  // 10^-188
    {0xdec681f9f4c31f31U, 0x6405fa00e2ec94d5U},  // 10^-187
    {0x8b3c113c38f9f37eU, 0xde83bc408dd3dd05U},  // 10^-186
    {0xae0b158b4738705eU, 0x9624ab50b148d446U},  // 10^-185
    {0xd98ddaee19068c76U, 0x3badd624dd9b0958U},  // 10^-184
    {0x87f8a8d4cfa417c9U, 0xe54ca5d70a80e5d7U},  // 10^-183
    {0xa9f6d30a038d1dbcU, 0x5e9fcf4ccd211f4dU},  // 10^-182
    {0xd47487cc8470652bU, 0x7647c32000696720U},  // 10^-181
    {0x84c8d4dfd2c63f3bU, 0x29ecd9f40041e074U},  // 10^-180
    {0xa5fb0a17c777cf09U, 0xf468107100525891U},  // 10^-179
    {0xcf79cc9db955c2ccU, 0x7182148d4066eeb5U},  // 10^-178
    {0x81ac1fe293d599bfU, 0xc6f14cd848405531U},  // 10^-177
    {0xa21727db38cb002fU, 0xb8ada00e5a506a7dU},  // 10^-176
    {0xca9cf1d206fdc03bU, 0xa6d90811f0e4851dU},  // 10^-175
    {0xfd442e4688bd304aU, 0x908f4a166d1da664U},  // 10^-174
    {0x9e4a9cec15763e2eU, 0x9a598e4e043287ffU},  // 10^-173
    {0xc5dd44271ad3cdbaU, 0x40eff1e1853f29feU},  // 10^-172
    {0xf7549530e188c128U, 0xd12bee59e68ef47dU},  // 10^-171
    {0x9a94dd3e8cf578b9U, 0x82bb74f8301958cfU},  // 10^-170
    {0xc13a148e3032d6e7U, 0xe36a52363c1faf02U},  // 10^-169
    {0xf18899b1bc3f8ca1U, 0xdc44e6c3cb279ac2U},  // 10^-168
    {0x96f5600f15a7b7e5U, 0x29ab103a5ef8c0baU},  // 10^-167
    {0xbcb2b812db11a5deU, 0x7415d448f6b6f0e8U},  // 10^-166
    {0xebdf661791d60f56U, 0x111b495b3464ad22U},  // 10^-165
    {0x936b9fcebb25c995U, 0xcab10dd900beec35U},  // 10^-164
    {0xb84687c269ef3bfbU, 0x3d5d514f40eea743U},  // 10^-163
    {0xe65829b3046b0afaU, 0x0cb4a5a3112a5113U},  // 10^-162
    {0x8ff71a0fe2c2e6dcU, 0x47f0e785eaba72acU},  // 10^-161
    {0xb3f4e093db73a093U, 0x59ed216765690f57U},  // 10^-160
    {0xe0f218b8d25088b8U, 0x306869c13ec3532dU},  // 10^-159
    {0x8c974f7383725573U, 0x1e414218c73a13fcU},  // 10^-158
    {0xafbd2350644eeacfU, 0xe5d1929ef90898fbU},  // 10^-157
    {0xdbac6c247d62a583U, 0xdf45f746b74abf3aU},  // 10^-156
    {0x894bc396ce5da772U, 0x6b8bba8c328eb784U},  // 10^-155
    {0xab9eb47c81f5114fU, 0x066ea92f3f326565U},  // 10^-154
    {0xd686619ba27255a2U, 0xc80a537b0efefebeU},  // 10^-153
    {0x8613fd0145877585U, 0xbd06742ce95f5f37U},  // 10^-152
    {0xa798fc4196e952e7U, 0x2c48113823b73705U},  // 10^-151
    {0xd17f3b51fca3a7a0U, 0xf75a15862ca504c6U},  // 10^-150
    {0x82ef85133de648c4U, 0x9a984d73dbe722fcU},  // 10^-149
    {0xa3ab66580d5fdaf5U, 0xc13e60d0d2e0ebbbU},  // 10^-148
    {0xcc963fee10b7d1b3U, 0x318df905079926a9U},  // 10^-147
    {0xffbbcfe994e5c61fU, 0xfdf17746497f7053U},  // 10^-146
    {0x9fd561f1fd0f9bd3U, 0xfeb6ea8bedefa634U},  // 10^-145
    {0xc7caba6e7c5382c8U, 0xfe64a52ee96b8fc1U},  // 10^-144
    {0xf9bd690a1b68637bU, 0x3dfdce7aa3c673b1U},  // 10^-143
    {0x9c1661a651213e2dU, 0x06bea10ca65c084fU},  // 10^-142
    {0xc31bfa0fe5698db8U, 0x486e494fcff30a63U},  // 10^-141
    {0xf3e2f893dec3f126U, 0x5a89dba3c3efccfbU},  // 10^-140
    {0x986ddb5c6b3a76b7U, 0xf89629465a75e01dU},  // 10^-139
    {0xbe89523386091465U, 0xf6bbb397f1135824U},  // 10^-138
    {0xee2ba6c0678b597fU, 0x746aa07ded582e2dU},  // 10^-137
    {0x94db483840b717efU, 0xa8c2a44eb4571cddU},  // 10^-136
    {0xba121a4650e4ddebU, 0x92f34d62616ce414U},  // 10^-135
    {0xe896a0d7e51e1566U, 0x77b020baf9c81d18U},  // 10^-134
    {0x915e2486ef32cd60U, 0x0ace1474dc1d122fU},  // 10^-133
    {0xb5b5ada8aaff80b8U, 0x0d819992132456bbU},  // 10^-132
    {0xe3231912d5bf60e6U, 0x10e1fff697ed6c6aU},  // 10^-131
    {0x8df5efabc5979c8fU, 0xca8d3ffa1ef463c2U},  // 10^-130
    {0xb1736b96b6fd83b3U, 0xbd308ff8a6b17cb3U},  // 10^-129
    {0xddd0467c64bce4a0U, 0xac7cb3f6d05ddbdfU},  // 10^-128
    {0x8aa22c0dbef60ee4U, 0x6bcdf07a423aa96cU},  // 10^-127
    {0xad4ab7112eb3929dU, 0x86c16c98d2c953c7U},  // 10^-126
    {0xd89d64d57a607744U, 0xe871c7bf077ba8b8U},  // 10^-125
    {0x87625f056c7c4a8bU, 0x11471cd764ad4973U},  // 10^-124
    {0xa93af6c6c79b5d2dU, 0xd598e40d3dd89bd0U},  // 10^-123
    {0xd389b47879823479U, 0x4aff1d108d4ec2c4U},  // 10^-122
    {0x843610cb4bf160cbU, 0xcedf722a585139bbU},  // 10^-121
    {0xa54394fe1eedb8feU, 0xc2974eb4ee658829U},  // 10^-120
    {0xce947a3da6a9273eU, 0x733d226229feea33U},  // 10^-119
    {0x811ccc668829b887U, 0x0806357d5a3f5260U},  // 10^-118
    {0xa163ff802a3426a8U, 0xca07c2dcb0cf26f8U},  // 10^-117
    {0xc9bcff6034c13052U, 0xfc89b393dd02f0b6U},  // 10^-116
    {0xfc2c3f3841f17c67U, 0xbbac2078d443ace3U},  // 10^-115
    {0x9d9ba7832936edc0U, 0xd54b944b84aa4c0eU},  // 10^-114
    {0xc5029163f384a931U, 0x0a9e795e65d4df12U},  // 10^-113
    {0xf64335bcf065d37dU, 0x4d4617b5ff4a16d6U},  // 10^-112
    {0x99ea0196163fa42eU, 0x504bced1bf8e4e46U},  // 10^-111
    {0xc06481fb9bcf8d39U, 0xe45ec2862f71e1d7U},  // 10^-110
    {0xf07da27a82c37088U, 0x5d767327bb4e5a4dU},  // 10^-109
    {0x964e858c91ba2655U, 0x3a6a07f8d510f870U},  // 10^-108
    {0xbbe226efb628afeaU, 0x890489f70a55368cU},  // 10^-107
    {0xeadab0aba3b2dbe5U, 0x2b45ac74ccea842fU},  // 10^-106
    {0x92c8ae6b464fc96fU, 0x3b0b8bc90012929eU},  // 10^-105
    {0xb77ada0617e3bbcbU, 0x09ce6ebb40173745U},  // 10^-104
    {0xe55990879ddcaabdU, 0xcc420a6a101d0516U},  // 10^-103
    {0x8f57fa54c2a9eab6U, 0x9fa946824a12232eU},  // 10^-102
    {0xb32df8e9f3546564U, 0x47939822dc96abfaU},  // 10^-101
    {0xdff9772470297ebdU, 0x59787e2b93bc56f8U},  // 10^-100
    {0x8bfbea76c619ef36U, 0x57eb4edb3c55b65bU},  // 10^-99
    {0xaefae51477a06b03U, 0xede622920b6b23f2U},  // 10^-98
    {0xdab99e59958885c4U, 0xe95fab368e45eceeU},  // 10^-97
    {0x88b402f7fd75539bU, 0x11dbcb0218ebb415U},  // 10^-96
    {0xaae103b5fcd2a881U, 0xd652bdc29f26a11aU},  // 10^-95
    {0xd59944a37c0752a2U, 0x4be76d3346f04960U},  // 10^-94
    {0x857fcae62d8493a5U, 0x6f70a4400c562ddcU},  // 10^-93
    {0xa6dfbd9fb8e5b88eU, 0xcb4ccd500f6bb953U},  // 10^-92
    {0xd097ad07a71f26b2U, 0x7e2000a41346a7a8U},  // 10^-91
    {0x825ecc24c873782fU, 0x8ed400668c0c28c9U},  // 10^-90
    {0xa2f67f2dfa90563bU, 0x728900802f0f32fbU},  // 10^-89
    {0xcbb41ef979346bcaU, 0x4f2b40a03ad2ffbaU},  // 10^-88
    {0xfea126b7d78186bcU, 0xe2f610c84987bfa9U},  // 10^-87
    {0x9f24b832e6b0f436U, 0x0dd9ca7d2df4d7caU},  // 10^-86
    {0xc6ede63fa05d3143U, 0x91503d1c79720dbcU},  // 10^-85
    {0xf8a95fcf88747d94U, 0x75a44c6397ce912bU},  // 10^-84
    {0x9b69dbe1b548ce7cU, 0xc986afbe3ee11abbU},  // 10^-83
    {0xc24452da229b021bU, 0xfbe85badce996169U},  // 10^-82
    {0xf2d56790ab41c2a2U, 0xfae27299423fb9c4U},  // 10^-81
    {0x97c560ba6b0919a5U, 0xdccd879fc967d41bU},  // 10^-80
    {0xbdb6b8e905cb600fU, 0x5400e987bbc1c921U},  // 10^-79
    {0xed246723473e3813U, 0x290123e9aab23b69U},  // 10^-78
    {0x9436c0760c86e30bU, 0xf9a0b6720aaf6522U},  // 10^-77
    {0xb94470938fa89bceU, 0xf808e40e8d5b3e6aU},  // 10^-76
    {0xe7958cb87392c2c2U, 0xb60b1d1230b20e05U},  // 10^-75
    {0x90bd77f3483bb9b9U, 0xb1c6f22b5e6f48c3U},  // 10^-74
    {0xb4ecd5f01a4aa828U, 0x1e38aeb6360b1af4U},  // 10^-73
    {0xe2280b6c20dd5232U, 0x25c6da63c38de1b1U},  // 10^-72
    {0x8d590723948a535fU, 0x579c487e5a38ad0fU},  // 10^-71
    {0xb0af48ec79ace837U, 0x2d835a9df0c6d852U},  // 10^-70
    {0xdcdb1b2798182244U, 0xf8e431456cf88e66U},  // 10^-69
    {0x8a08f0f8bf0f156bU, 0x1b8e9ecb641b5900U},  // 10^-68
    {0xac8b2d36eed2dac5U, 0xe272467e3d222f40U},  // 10^-67
    {0xd7adf884aa879177U, 0x5b0ed81dcc6abb10U},  // 10^-66
    {0x86ccbb52ea94baeaU, 0x98e947129fc2b4eaU},  // 10^-65
    {0xa87fea27a539e9a5U, 0x3f2398d747b36225U},  // 10^-64
    {0xd29fe4b18e88640eU, 0x8eec7f0d19a03aaeU},  // 10^-63
    {0x83a3eeeef9153e89U, 0x1953cf68300424adU},  // 10^-62
    {0xa48ceaaab75a8e2bU, 0x5fa8c3423c052dd8U},  // 10^-61
    {0xcdb02555653131b6U, 0x3792f412cb06794eU},  // 10^-60
    {0x808e17555f3ebf11U, 0xe2bbd88bbee40bd1U},  // 10^-59
    {0xa0b19d2ab70e6ed6U, 0x5b6aceaeae9d0ec5U},  // 10^-58
    {0xc8de047564d20a8bU, 0xf245825a5a445276U},  // 10^-57
    {0xfb158592be068d2eU, 0xeed6e2f0f0d56713U},  // 10^-56
    {0x9ced737bb6c4183dU, 0x55464dd69685606cU},  // 10^-55
    {0xc428d05aa4751e4cU, 0xaa97e14c3c26b887U},  // 10^-54
    {0xf53304714d9265dfU, 0xd53dd99f4b3066a9U},  // 10^-53
    {0x993fe2c6d07b7fabU, 0xe546a8038efe402aU},  // 10^-52
    {0xbf8fdb78849a5f96U, 0xde98520472bdd034U},  // 10^-51
    {0xef73d256a5c0f77cU, 0x963e66858f6d4441U},  // 10^-50
    {0x95a8637627989aadU, 0xdde7001379a44aa9U},  // 10^-49
    {0xbb127c53b17ec159U, 0x5560c018580d5d53U},  // 10^-48
    {0xe9d71b689dde71afU, 0xaab8f01e6e10b4a7U},  // 10^-47
    {0x9226712162ab070dU, 0xcab3961304ca70e9U},  // 10^-46
    {0xb6b00d69bb55c8d1U, 0x3d607b97c5fd0d23U},  // 10^-45
    {0xe45c10c42a2b3b05U, 0x8cb89a7db77c506bU},  // 10^-44
    {0x8eb98a7a9a5b04e3U, 0x77f3608e92adb243U},  // 10^-43
    {0xb267ed1940f1c61cU, 0x55f038b237591ed4U},  // 10^-42
    {0xdf01e85f912e37a3U, 0x6b6c46dec52f6689U},  // 10^-41
    {0x8b61313bbabce2c6U, 0x2323ac4b3b3da016U},  // 10^-40
    {0xae397d8aa96c1b77U, 0xabec975e0a0d081bU},  // 10^-39
    {0xd9c7dced53c72255U, 0x96e7bd358c904a22U},  // 10^-38
    {0x881cea14545c7575U, 0x7e50d64177da2e55U},  // 10^-37
    {0xaa242499697392d2U, 0xdde50bd1d5d0b9eaU},  // 10^-36
    {0xd4ad2dbfc3d07787U, 0x955e4ec64b44e865U},  // 10^-35
    {0x84ec3c97da624ab4U, 0xbd5af13bef0b113fU},  // 10^-34
    {0xa6274bbdd0fadd61U, 0xecb1ad8aeacdd58fU},  // 10^-33
    {0xcfb11ead453994baU, 0x67de18eda5814af3U},  // 10^-32
    {0x81ceb32c4b43fcf4U, 0x80eacf948770ced8U},  // 10^-31
    {0xa2425ff75e14fc31U, 0xa1258379a94d028eU},  // 10^-30
    {0xcad2f7f5359a3b3eU, 0x096ee45813a04331U},  // 10^-29
    {0xfd87b5f28300ca0dU, 0x8bca9d6e188853fdU},  // 10^-28
    {0x9e74d1b791e07e48U, 0x775ea264cf55347eU},  // 10^-27
    {0xc612062576589ddaU, 0x95364afe032a819eU},  // 10^-26
    {0xf79687aed3eec551U, 0x3a83ddbd83f52205U},  // 10^-25
    {0x9abe14cd44753b52U, 0xc4926a9672793543U},  // 10^-24
    {0xc16d9a0095928a27U, 0x75b7053c0f178294U},  // 10^-23
    {0xf1c90080baf72cb1U, 0x5324c68b12dd6339U},  // 10^-22
    {0x971da05074da7beeU, 0xd3f6fc16ebca5e04U},  // 10^-21
    {0xbce5086492111aeaU, 0x88f4bb1ca6bcf585U},  // 10^-20
    {0xec1e4a7db69561a5U, 0x2b31e9e3d06c32e6U},  // 10^-19
    {0x9392ee8e921d5d07U, 0x3aff322e62439fd0U},  // 10^-18
    {0xb877aa3236a4b449U, 0x09befeb9fad487c3U},  // 10^-17
    {0xe69594bec44de15bU, 0x4c2ebe687989a9b4U},  // 10^-16
    {0x901d7cf73ab0acd9U, 0x0f9d37014bf60a11U},  // 10^-15
    {0xb424dc35095cd80fU, 0x538484c19ef38c95U},  // 10^-14
    {0xe12e13424bb40e13U, 0x2865a5f206b06fbaU},  // 10^-13
    {0x8cbccc096f5088cbU, 0xf93f87b7442e45d4U},  // 10^-12
    {0xafebff0bcb24aafeU, 0xf78f69a51539d749U},  // 10^-11
    {0xdbe6fecebdedd5beU, 0xb573440e5a884d1cU},  // 10^-10
    {0x89705f4136b4a597U, 0x31680a88f8953031U},  // 10^-9
    {0xabcc77118461cefcU, 0xfdc20d2b36ba7c3eU},  // 10^-8
    {0xd6bf94d5e57a42bcU, 0x3d32907604691b4dU},  // 10^-7
    {0x8637bd05af6c69b5U, 0xa63f9a49c2c1b110U},  // 10^-6
    {0xa7c5ac471b478423U, 0x0fcf80dc33721d54U},  // 10^-5
    {0xd1b71758e219652bU, 0xd3c36113404ea4a9U},  // 10^-4
    {0x83126e978d4fdf3bU, 0x645a1cac083126eaU},  // 10^-3
    {0xa3d70a3d70a3d70aU, 0x3d70a3d70a3d70a4U},  // 10^-2
    {0xccccccccccccccccU, 0xcccccccccccccccdU},  // 10^-1
    {0x8000000000000000U, 0x0000000000000000U},  // 10^0
    {0xa000000000000000U, 0x0000000000000000U},  // 10^1
    {0xc800000000000000U, 0x0000000000000000U},  // 10^2
    {0xfa00000000000000U, 0x0000000000000000U},  // 10^3
    {0x9c40000000000000U, 0x0000000000000000U},  // 10^4
    {0xc350000000000000U, 0x0000000000000000U},  // 10^5
    {0xf424000000000000U, 0x0000000000000000U},  // 10^6
    {0x9896800000000000U, 0x0000000000000000U},  // 10^7
    {0xbebc200000000000U, 0x0000000000000000U},  // 10^8
    {0xee6b280000000000U, 0x0000000000000000U},  // 10^9
    {0x9502f90000000000U, 0x0000000000000000U},  // 10^10
    {0xba43b74000000000U, 0x0000000000000000U},  // 10^11
    {0xe8d4a51000000000U, 0x0000000000000000U},  // 10^12
    {0x9184e72a00000000U, 0x0000000000000000U},  // 10^13
    {0xb5e620f480000000U, 0x0000000000000000U},  // 10^14
    {0xe35fa931a0000000U, 0x0000000000000000U},  // 10^15
    {0x8e1bc9bf04000000U, 0x0000000000000000U},  // 10^16
    {0xb1a2bc2ec5000000U, 0x0000000000000000U},  // 10^17
    {0xde0b6b3a76400000U, 0x0000000000000000U},  // 10^18
    {0x8ac7230489e80000U, 0x0000000000000000U},  // 10^19
    {0xad78ebc5ac620000U, 0x0000000000000000U},  // 10^20
    {0xd8d726b7177a8000U, 0x0000000000000000U},  // 10^21
    {0x878678326eac9000U, 0x0000000000000000U},  // 10^22
    {0xa968163f0a57b400U, 0x0000000000000000U},  // 10^23
    {0xd3c21bcecceda100U, 0x0000000000000000U},  // 10^24
    {0x84595161401484a0U, 0x0000000000000000U},  // 10^25
    {0xa56fa5b99019a5c8U, 0x0000000000000000U},  // 10^26
    {0xcecb8f27f4200f3aU, 0x0000000000000000U},  // 10^27
    {0x813f3978f8940984U, 0x4000000000000000U},  // 10^28
    {0xa18f07d736b90be5U, 0x5000000000000000U},  // 10^29
    {0xc9f2c9cd04674edeU, 0xa400000000000000U},  // 10^30
    {0xfc6f7c4045812296U, 0x4d00000000000000U},  // 10^31
    {0x9dc5ada82b70b59dU, 0xf020000000000000U},  // 10^32
    {0xc5371912364ce305U, 0x6c28000000000000U},  // 10^33
    {0xf684df56c3e01bc6U, 0xc732000000000000U},  // 10^34
    {0x9a130b963a6c115cU, 0x3c7f400000000000U},  // 10^35
    {0xc097ce7bc90715b3U, 0x4b9f100000000000U},  // 10^36
    {0xf0bdc21abb48db20U, 0x1e86d40000000000U},  // 10^37
    {0x96769950b50d88f4U, 0x1314448000000000U},  // 10^38
    {0xbc143fa4e250eb31U, 0x17d955a000000000U},  // 10^39
    {0xeb194f8e1ae525fdU, 0x5dcfab0800000000U},  // 10^40
    {0x92efd1b8d0cf37beU, 0x5aa1cae500000000U},  // 10^41
    {0xb7abc627050305adU, 0xf14a3d9e40000000U},  // 10^42
    {0xe596b7b0c643c719U, 0x6d9ccd05d0000000U},  // 10^43
    {0x8f7e32ce7bea5c6fU, 0xe4820023a2000000U},  // 10^44
    {0xb35dbf821ae4f38bU, 0xdda2802c8a800000U},  // 10^45
    {0xe0352f62a19e306eU, 0xd50b2037ad200000U},  // 10^46
    {0x8c213d9da502de45U, 0x4526f422cc340000U},  // 10^47
    {0xaf298d050e4395d6U, 0x9670b12b7f410000U},  // 10^48
    {0xdaf3f04651d47b4cU, 0x3c0cdd765f114000U},  // 10^49
    {0x88d8762bf324cd0fU, 0xa5880a69fb6ac800U},  // 10^50
    {0xab0e93b6efee0053U, 0x8eea0d047a457a00U},  // 10^51
    {0xd5d238a4abe98068U, 0x72a4904598d6d880U},  // 10^52
    {0x85a36366eb71f041U, 0x47a6da2b7f864750U},  // 10^53
    {0xa70c3c40a64e6c51U, 0x999090b65f67d924U},  // 10^54
    {0xd0cf4b50cfe20765U, 0xfff4b4e3f741cf6dU},  // 10^55
    {0x82818f1281ed449fU, 0xbff8f10e7a8921a5U},  // 10^56
    {0xa321f2d7226895c7U, 0xaff72d52192b6a0eU},  // 10^57
    {0xcbea6f8ceb02bb39U, 0x9bf4f8a69f764491U},  // 10^58
    {0xfee50b7025c36a08U, 0x02f236d04753d5b5U},  // 10^59
    {0x9f4f2726179a2245U, 0x01d762422c946591U},  // 10^60
    {0xc722f0ef9d80aad6U, 0x424d3ad2b7b97ef6U},  // 10^61
    {0xf8ebad2b84e0d58bU, 0xd2e0898765a7deb3U},  // 10^62
    {0x9b934c3b330c8577U, 0x63cc55f49f88eb30U},  // 10^63
    {0xc2781f49ffcfa6d5U, 0x3cbf6b71c76b25fcU},  // 10^64
    {0xf316271c7fc3908aU, 0x8bef464e3945ef7bU},  // 10^65
    {0x97edd871cfda3a56U, 0x97758bf0e3cbb5adU},  // 10^66
    {0xbde94e8e43d0c8ecU, 0x3d52eeed1cbea318U},  // 10^67
    {0xed63a231d4c4fb27U, 0x4ca7aaa863ee4bdeU},  // 10^68
    {0x945e455f24fb1cf8U, 0x8fe8caa93e74ef6bU},  // 10^69
    {0xb975d6b6ee39e436U, 0xb3e2fd538e122b45U},  // 10^70
    {0xe7d34c64a9c85d44U, 0x60dbbca87196b617U},  // 10^71
    {0x90e40fbeea1d3a4aU, 0xbc8955e946fe31ceU},  // 10^72
    {0xb51d13aea4a488ddU, 0x6babab6398bdbe42U},  // 10^73
    {0xe264589a4dcdab14U, 0xc696963c7eed2dd2U},  // 10^74
    {0x8d7eb76070a08aecU, 0xfc1e1de5cf543ca3U},  // 10^75
    {0xb0de65388cc8ada8U, 0x3b25a55f43294bccU},  // 10^76
    {0xdd15fe86affad912U, 0x49ef0eb713f39ebfU},  // 10^77
    {0x8a2dbf142dfcc7abU, 0x6e3569326c784338U},  // 10^78
    {0xacb92ed9397bf996U, 0x49c2c37f07965405U},  // 10^79
    {0xd7e77a8f87daf7fbU, 0xdc33745ec97be907U},  // 10^80
    {0x86f0ac99b4e8dafdU, 0x69a028bb3ded71a4U},  // 10^81
    {0xa8acd7c0222311bcU, 0xc40832ea0d68ce0dU},  // 10^82
    {0xd2d80db02aabd62bU, 0xf50a3fa490c30191U},  // 10^83
    {0x83c7088e1aab65dbU, 0x792667c6da79e0fbU},  // 10^84
    {0xa4b8cab1a1563f52U, 0x577001b891185939U},  // 10^85
    {0xcde6fd5e09abcf26U, 0xed4c0226b55e6f87U},  // 10^86
    {0x80b05e5ac60b6178U, 0x544f8158315b05b5U},  // 10^87
    {0xa0dc75f1778e39d6U, 0x696361ae3db1c722U},  // 10^88
    {0xc913936dd571c84cU, 0x03bc3a19cd1e38eaU},  // 10^89
    {0xfb5878494ace3a5fU, 0x04ab48a04065c724U},  // 10^90
    {0x9d174b2dcec0e47bU, 0x62eb0d64283f9c77U},  // 10^91
    {0xc45d1df942711d9aU, 0x3ba5d0bd324f8395U},  // 10^92
    {0xf5746577930d6500U, 0xca8f44ec7ee3647aU},  // 10^93
    {0x9968bf6abbe85f20U, 0x7e998b13cf4e1eccU},  // 10^94
    {0xbfc2ef456ae276e8U, 0x9e3fedd8c321a67fU},  // 10^95
    {0xefb3ab16c59b14a2U, 0xc5cfe94ef3ea101fU},  // 10^96
    {0x95d04aee3b80ece5U, 0xbba1f1d158724a13U},  // 10^97
    {0xbb445da9ca61281fU, 0x2a8a6e45ae8edc98U},  // 10^98
    {0xea1575143cf97226U, 0xf52d09d71a3293beU},  // 10^99
    {0x924d692ca61be758U, 0x593c2626705f9c57U},  // 10^100
    {0xb6e0c377cfa2e12eU, 0x6f8b2fb00c77836dU},  // 10^101
    {0xe498f455c38b997aU, 0x0b6dfb9c0f956448U},  // 10^102
    {0x8edf98b59a373fecU, 0x4724bd4189bd5eadU},  // 10^103
    {0xb2977ee300c50fe7U, 0x58edec91ec2cb658U},  // 10^104
    {0xdf3d5e9bc0f653e1U, 0x2f2967b66737e3eeU},  // 10^105
    {0x8b865b215899f46cU, 0xbd79e0d20082ee75U},  // 10^106
    {0xae67f1e9aec07187U, 0xecd8590680a3aa12U},  // 10^107
    {0xda01ee641a708de9U, 0xe80e6f4820cc9496U},  // 10^108
    {0x884134fe908658b2U, 0x3109058d147fdcdeU},  // 10^109
    {0xaa51823e34a7eedeU, 0xbd4b46f0599fd416U},  // 10^110
    {0xd4e5e2cdc1d1ea96U, 0x6c9e18ac7007c91bU},  // 10^111
    {0x850fadc09923329eU, 0x03e2cf6bc604ddb1U},  // 10^112
    {0xa6539930bf6bff45U, 0x84db8346b786151dU},  // 10^113
    {0xcfe87f7cef46ff16U, 0xe612641865679a64U},  // 10^114
    {0x81f14fae158c5f6eU, 0x4fcb7e8f3f60c07fU},  // 10^115
    {0xa26da3999aef7749U, 0xe3be5e330f38f09eU},  // 10^116
    {0xcb090c8001ab551cU, 0x5cadf5bfd3072cc6U},  // 10^117
    {0xfdcb4fa002162a63U, 0x73d9732fc7c8f7f7U},  // 10^118
    {0x9e9f11c4014dda7eU, 0x2867e7fddcdd9afbU},  // 10^119
    {0xc646d63501a1511dU, 0xb281e1fd541501b9U},  // 10^120
    {0xf7d88bc24209a565U, 0x1f225a7ca91a4227U},  // 10^121
    {0x9ae757596946075fU, 0x3375788de9b06959U},  // 10^122
    {0xc1a12d2fc3978937U, 0x0052d6b1641c83afU},  // 10^123
    {0xf209787bb47d6b84U, 0xc0678c5dbd23a49bU},  // 10^124
    {0x9745eb4d50ce6332U, 0xf840b7ba963646e1U},  // 10^125
    {0xbd176620a501fbffU, 0xb650e5a93bc3d899U},  // 10^126
    {0xec5d3fa8ce427affU, 0xa3e51f138ab4cebfU},  // 10^127
    {0x93ba47c980e98cdfU, 0xc66f336c36b10138U},  // 10^128
    {0xb8a8d9bbe123f017U, 0xb80b0047445d4185U},  // 10^129
    {0xe6d3102ad96cec1dU, 0xa60dc059157491e6U},  // 10^130
    {0x9043ea1ac7e41392U, 0x87c89837ad68db30U},  // 10^131
    {0xb454e4a179dd1877U, 0x29babe4598c311fcU},  // 10^132
    {0xe16a1dc9d8545e94U, 0xf4296dd6fef3d67bU},  // 10^133
    {0x8ce2529e2734bb1dU, 0x1899e4a65f58660dU},  // 10^134
    {0xb01ae745b101e9e4U, 0x5ec05dcff72e7f90U},  // 10^135
    {0xdc21a1171d42645dU, 0x76707543f4fa1f74U},  // 10^136
    {0x899504ae72497ebaU, 0x6a06494a791c53a9U},  // 10^137
    {0xabfa45da0edbde69U, 0x0487db9d17636893U},  // 10^138
    {0xd6f8d7509292d603U, 0x45a9d2845d3c42b7U},  // 10^139
    {0x865b86925b9bc5c2U, 0x0b8a2392ba45a9b3U},  // 10^140
    {0xa7f26836f282b732U, 0x8e6cac7768d7141fU},  // 10^141
    {0xd1ef0244af2364ffU, 0x3207d795430cd927U},  // 10^142
    {0x8335616aed761f1fU, 0x7f44e6bd49e807b9U},  // 10^143
    {0xa402b9c5a8d3a6e7U, 0x5f16206c9c6209a7U},  // 10^144
    {0xcd036837130890a1U, 0x36dba887c37a8c10U},  // 10^145
    {0x802221226be55a64U, 0xc2494954da2c978aU},  // 10^146
    {0xa02aa96b06deb0fdU, 0xf2db9baa10b7bd6dU},  // 10^147
    {0xc83553c5c8965d3dU, 0x6f92829494e5acc8U},  // 10^148
    {0xfa42a8b73abbf48cU, 0xcb772339ba1f17faU},  // 10^149
    {0x9c69a97284b578d7U, 0xff2a760414536efcU},  // 10^150
    {0xc38413cf25e2d70dU, 0xfef5138519684abbU},  // 10^151
    {0xf46518c2ef5b8cd1U, 0x7eb258665fc25d6aU},  // 10^152
    {0x98bf2f79d5993802U, 0xef2f773ffbd97a62U},  // 10^153
    {0xbeeefb584aff8603U, 0xaafb550ffacfd8fbU},  // 10^154
    {0xeeaaba2e5dbf6784U, 0x95ba2a53f983cf39U},  // 10^155
    {0x952ab45cfa97a0b2U, 0xdd945a747bf26184U},  // 10^156
    {0xba756174393d88dfU, 0x94f971119aeef9e5U},  // 10^157
    {0xe912b9d1478ceb17U, 0x7a37cd5601aab85eU},  // 10^158
    {0x91abb422ccb812eeU, 0xac62e055c10ab33bU},  // 10^159
    {0xb616a12b7fe617aaU, 0x577b986b314d600aU},  // 10^160
    {0xe39c49765fdf9d94U, 0xed5a7e85fda0b80cU},  // 10^161
    {0x8e41ade9fbebc27dU, 0x14588f13be847308U},  // 10^162
    {0xb1d219647ae6b31cU, 0x596eb2d8ae258fc9U},  // 10^163
    {0xde469fbd99a05fe3U, 0x6fca5f8ed9aef3bcU},  // 10^164
    {0x8aec23d680043beeU, 0x25de7bb9480d5855U},  // 10^165
    {0xada72ccc20054ae9U, 0xaf561aa79a10ae6bU},  // 10^166
    {0xd910f7ff28069da4U, 0x1b2ba1518094da05U},  // 10^167
    {0x87aa9aff79042286U, 0x90fb44d2f05d0843U},  // 10^168
    {0xa99541bf57452b28U, 0x353a1607ac744a54U},  // 10^169
    {0xd3fa922f2d1675f2U, 0x42889b8997915ce9U},  // 10^170
    {0x847c9b5d7c2e09b7U, 0x69956135febada12U},  // 10^171
    {0xa59bc234db398c25U, 0x43fab9837e699096U},  // 10^172
    {0xcf02b2c21207ef2eU, 0x94f967e45e03f4bcU},  // 10^173
    {0x8161afb94b44f57dU, 0x1d1be0eebac278f6U},  // 10^174
    {0xa1ba1ba79e1632dcU, 0x6462d92a69731733U},  // 10^175
    {0xca28a291859bbf93U, 0x7d7b8f7503cfdcffU},  // 10^176
    {0xfcb2cb35e702af78U, 0x5cda735244c3d43fU},  // 10^177
    {0x9defbf01b061adabU, 0x3a0888136afa64a8U},  // 10^178
    {0xc56baec21c7a1916U, 0x088aaa1845b8fdd1U},  // 10^179
    {0xf6c69a72a3989f5bU, 0x8aad549e57273d46U},  // 10^180
    {0x9a3c2087a63f6399U, 0x36ac54e2f678864cU},  // 10^181
    {0xc0cb28a98fcf3c7fU, 0x84576a1bb416a7deU},  // 10^182
    {0xf0fdf2d3f3c30b9fU, 0x656d44a2a11c51d6U},  // 10^183
    {0x969eb7c47859e743U, 0x9f644ae5a4b1b326U},  // 10^184
    {0xbc4665b596706114U, 0x873d5d9f0dde1fefU},  // 10^185
    {0xeb57ff22fc0c7959U, 0xa90cb506d155a7ebU},  // 10^186
    {0x9316ff75dd87cbd8U, 0x09a7f12442d588f3U},  // 10^187
    {0xb7dcbf5354e9beceU, 0x0c11ed6d538aeb30U},  // 10^188
    {0xe5d3ef282a242e81U, 0x8f1668c8a86da5fbU},  // 10^189
    {0x8fa475791a569d10U, 0xf96e017d694487bdU},  // 10^190
    {0xb38d92d760ec4455U, 0x37c981dcc395a9adU},  // 10^191
    {0xe070f78d3927556aU, 0x85bbe253f47b1418U},  // 10^192
    {0x8c469ab843b89562U, 0x93956d7478ccec8fU},  // 10^193
    {0xaf58416654a6babbU, 0x387ac8d1970027b3U},  // 10^194
    {0xdb2e51bfe9d0696aU, 0x06997b05fcc0319fU},  // 10^195
    {0x88fcf317f22241e2U, 0x441fece3bdf81f04U},  // 10^196
    {0xab3c2fddeeaad25aU, 0xd527e81cad7626c4U},  // 10^197
    {0xd60b3bd56a5586f1U, 0x8a71e223d8d3b075U},  // 10^198
    {0x85c7056562757456U, 0xf6872d5667844e4aU},  // 10^199
    {0xa738c6bebb12d16cU, 0xb428f8ac016561dcU},  // 10^200
    {0xd106f86e69d785c7U, 0xe13336d701beba53U},  // 10^201
    {0x82a45b450226b39cU, 0xecc0024661173474U},  // 10^202
    {0xa34d721642b06084U, 0x27f002d7f95d0191U},  // 10^203
    {0xcc20ce9bd35c78a5U, 0x31ec038df7b441f5U},  // 10^204
    {0xff290242c83396ceU, 0x7e67047175a15272U},  // 10^205
    {0x9f79a169bd203e41U, 0x0f0062c6e984d387U},  // 10^206
    {0xc75809c42c684dd1U, 0x52c07b78a3e60869U},  // 10^207
    {0xf92e0c3537826145U, 0xa7709a56ccdf8a83U},  // 10^208
    {0x9bbcc7a142b17ccbU, 0x88a66076400bb692U},  // 10^209
    {0xc2abf989935ddbfeU, 0x6acff893d00ea436U},  // 10^210
    {0xf356f7ebf83552feU, 0x0583f6b8c4124d44U},  // 10^211
    {0x98165af37b2153deU, 0xc3727a337a8b704bU},  // 10^212
    {0xbe1bf1b059e9a8d6U, 0x744f18c0592e4c5dU},  // 10^213
    {0xeda2ee1c7064130cU, 0x1162def06f79df74U},  // 10^214
    {0x9485d4d1c63e8be7U, 0x8addcb5645ac2ba9U},  // 10^215
    {0xb9a74a0637ce2ee1U, 0x6d953e2bd7173693U},  // 10^216
    {0xe8111c87c5c1ba99U, 0xc8fa8db6ccdd0438U},  // 10^217
    {0x910ab1d4db9914a0U, 0x1d9c9892400a22a3U},  // 10^218
    {0xb54d5e4a127f59c8U, 0x2503beb6d00cab4cU},  // 10^219
    {0xe2a0b5dc971f303aU, 0x2e44ae64840fd61eU},  // 10^220
    {0x8da471a9de737e24U, 0x5ceaecfed289e5d3U},  // 10^221
    {0xb10d8e1456105dadU, 0x7425a83e872c5f48U},  // 10^222
    {0xdd50f1996b947518U, 0xd12f124e28f7771aU},  // 10^223
    {0x8a5296ffe33cc92fU, 0x82bd6b70d99aaa70U},  // 10^224
    {0xace73cbfdc0bfb7bU, 0x636cc64d1001550cU},  // 10^225
    {0xd8210befd30efa5aU, 0x3c47f7e05401aa4fU},  // 10^226
    {0x8714a775e3e95c78U, 0x65acfaec34810a72U},  // 10^227
    {0xa8d9d1535ce3b396U, 0x7f1839a741a14d0eU},  // 10^228
    {0xd31045a8341ca07cU, 0x1ede48111209a051U},  // 10^229
    {0x83ea2b892091e44dU, 0x934aed0aab460433U},  // 10^230
    {0xa4e4b66b68b65d60U, 0xf81da84d56178540U},  // 10^231
    {0xce1de40642e3f4b9U, 0x36251260ab9d668fU},  // 10^232
    {0x80d2ae83e9ce78f3U, 0xc1d72b7c6b42601aU},  // 10^233
    {0xa1075a24e4421730U, 0xb24cf65b8612f820U},  // 10^234
    {0xc94930ae1d529cfcU, 0xdee033f26797b628U},  // 10^235
    {0xfb9b7cd9a4a7443cU, 0x169840ef017da3b2U},  // 10^236
    {0x9d412e0806e88aa5U, 0x8e1f289560ee864fU},  // 10^237
    {0xc491798a08a2ad4eU, 0xf1a6f2bab92a27e3U},  // 10^238
    {0xf5b5d7ec8acb58a2U, 0xae10af696774b1dcU},  // 10^239
    {0x9991a6f3d6bf1765U, 0xacca6da1e0a8ef2aU},  // 10^240
    {0xbff610b0cc6edd3fU, 0x17fd090a58d32af4U},  // 10^241
    {0xeff394dcff8a948eU, 0xddfc4b4cef07f5b1U},  // 10^242
    {0x95f83d0a1fb69cd9U, 0x4abdaf101564f98fU},  // 10^243
    {0xbb764c4ca7a4440fU, 0x9d6d1ad41abe37f2U},  // 10^244
    {0xea53df5fd18d5513U, 0x84c86189216dc5eeU},  // 10^245
    {0x92746b9be2f8552cU, 0x32fd3cf5b4e49bb5U},  // 10^246
    {0xb7118682dbb66a77U, 0x3fbc8c33221dc2a2U},  // 10^247
    {0xe4d5e82392a40515U, 0x0fabaf3feaa5334bU},  // 10^248
    {0x8f05b1163ba6832dU, 0x29cb4d87f2a7400fU},  // 10^249
    {0xb2c71d5bca9023f8U, 0x743e20e9ef511013U},  // 10^250
    {0xdf78e4b2bd342cf6U, 0x914da9246b255417U},  // 10^251
    {0x8bab8eefb6409c1aU, 0x1ad089b6c2f7548fU},  // 10^252
    {0xae9672aba3d0c320U, 0xa184ac2473b529b2U},  // 10^253
    {0xda3c0f568cc4f3e8U, 0xc9e5d72d90a2741fU},  // 10^254
    {0x8865899617fb1871U, 0x7e2fa67c7a658893U},  // 10^255
    {0xaa7eebfb9df9de8dU, 0xddbb901b98feeab8U},  // 10^256
    {0xd51ea6fa85785631U, 0x552a74227f3ea566U},  // 10^257
    {0x8533285c936b35deU, 0xd53a88958f872760U},  // 10^258
    {0xa67ff273b8460356U, 0x8a892abaf368f138U},  // 10^259
    {0xd01fef10a657842cU, 0x2d2b7569b0432d86U},  // 10^260
    {0x8213f56a67f6b29bU, 0x9c3b29620e29fc74U},  // 10^261
    {0xa298f2c501f45f42U, 0x8349f3ba91b47b90U},  // 10^262
    {0xcb3f2f7642717713U, 0x241c70a936219a74U},  // 10^263
    {0xfe0efb53d30dd4d7U, 0xed238cd383aa0111U},  // 10^264
    {0x9ec95d1463e8a506U, 0xf4363804324a40abU},  // 10^265
    {0xc67bb4597ce2ce48U, 0xb143c6053edcd0d6U},  // 10^266
    {0xf81aa16fdc1b81daU, 0xdd94b7868e94050bU},  // 10^267
    {0x9b10a4e5e9913128U, 0xca7cf2b4191c8327U},  // 10^268
    {0xc1d4ce1f63f57d72U, 0xfd1c2f611f63a3f1U},  // 10^269
    {0xf24a01a73cf2dccfU, 0xbc633b39673c8cedU},  // 10^270
    {0x976e41088617ca01U, 0xd5be0503e085d814U},  // 10^271
    {0xbd49d14aa79dbc82U, 0x4b2d8644d8a74e19U},  // 10^272
    {0xec9c459d51852ba2U, 0xddf8e7d60ed1219fU},  // 10^273
    {0x93e1ab8252f33b45U, 0xcabb90e5c942b504U},  // 10^274
    {0xb8da1662e7b00a17U, 0x3d6a751f3b936244U},  // 10^275
    {0xe7109bfba19c0c9dU, 0x0cc512670a783ad5U},  // 10^276
    {0x906a617d450187e2U, 0x27fb2b80668b24c6U},  // 10^277
    {0xb484f9dc9641e9daU, 0xb1f9f660802dedf7U},  // 10^278
    {0xe1a63853bbd26451U, 0x5e7873f8a0396974U},  // 10^279
    {0x8d07e33455637eb2U, 0xdb0b487b6423e1e9U},  // 10^280
    {0xb049dc016abc5e5fU, 0x91ce1a9a3d2cda63U},  // 10^281
    {0xdc5c5301c56b75f7U, 0x7641a140cc7810fcU},  // 10^282
    {0x89b9b3e11b6329baU, 0xa9e904c87fcb0a9eU},  // 10^283
    {0xac2820d9623bf429U, 0x546345fa9fbdcd45U},  // 10^284
    {0xd732290fbacaf133U, 0xa97c177947ad4096U},  // 10^285
    {0x867f59a9d4bed6c0U, 0x49ed8eabcccc485eU},  // 10^286
    {0xa81f301449ee8c70U, 0x5c68f256bfff5a75U},  // 10^287
    {0xd226fc195c6a2f8cU, 0x73832eec6fff3112U},  // 10^288
    {0x83585d8fd9c25db7U, 0xc831fd53c5ff7eacU},  // 10^289
    {0xa42e74f3d032f525U, 0xba3e7ca8b77f5e56U},  // 10^290
    {0xcd3a1230c43fb26fU, 0x28ce1bd2e55f35ecU},  // 10^291
    {0x80444b5e7aa7cf85U, 0x7980d163cf5b81b4U},  // 10^292
    {0xa0555e361951c366U, 0xd7e105bcc3326220U},  // 10^293
    {0xc86ab5c39fa63440U, 0x8dd9472bf3fefaa8U},  // 10^294
    {0xfa856334878fc150U, 0xb14f98f6f0feb952U},  // 10^295
    {0x9c935e00d4b9d8d2U, 0x6ed1bf9a569f33d4U},  // 10^296
    {0xc3b8358109e84f07U, 0x0a862f80ec4700c9U},  // 10^297
    {0xf4a642e14c6262c8U, 0xcd27bb612758c0fbU},  // 10^298
    {0x98e7e9cccfbd7dbdU, 0x8038d51cb897789dU},  // 10^299
    {0xbf21e44003acdd2cU, 0xe0470a63e6bd56c4U},  // 10^300
    {0xeeea5d5004981478U, 0x1858ccfce06cac75U},  // 10^301
    {0x95527a5202df0ccbU, 0x0f37801e0c43ebc9U},  // 10^302
    {0xbaa718e68396cffdU, 0xd30560258f54e6bbU},  // 10^303
    {0xe950df20247c83fdU, 0x47c6b82ef32a206aU},  // 10^304
    {0x91d28b7416cdd27eU, 0x4cdc331d57fa5442U},  // 10^305
    {0xb6472e511c81471dU, 0xe0133fe4adf8e953U},  // 10^306
    {0xe3d8f9e563a198e5U, 0x58180fddd97723a7U},  // 10^307
    {0x8e679c2f5e44ff8fU, 0x570f09eaa7ea7649U},  // 10^308
    {0xb201833b35d63f73U, 0x2cd2cc6551e513dbU},  // 10^309
    {0xde81e40a034bcf4fU, 0xf8077f7ea65e58d2U},  // 10^310
    {0x8b112e86420f6191U, 0xfb04afaf27faf783U},  // 10^311
    {0xadd57a27d29339f6U, 0x79c5db9af1f9b564U},  // 10^312
    {0xd94ad8b1c7380874U, 0x18375281ae7822bdU},  // 10^313
    {0x87cec76f1c830548U, 0x8f2293910d0b15b6U},  // 10^314
    {0xa9c2794ae3a3c69aU, 0xb2eb3875504ddb23U},  // 10^315
    {0xd433179d9c8cb841U, 0x5fa60692a46151ecU},  // 10^316
    {0x849feec281d7f328U, 0xdbc7c41ba6bcd334U},  // 10^317
    {0xa5c7ea73224deff3U, 0x12b9b522906c0801U},  // 10^318
    {0xcf39e50feae16befU, 0xd768226b34870a01U},  // 10^319
    {0x81842f29f2cce375U, 0xe6a1158300d46641U},  // 10^320
    {0xa1e53af46f801c53U, 0x60495ae3c1097fd1U},  // 10^321
    {0xca5e89b18b602368U, 0x385bb19cb14bdfc5U},  // 10^322
    {0xfcf62c1dee382c42U, 0x46729e03dd9ed7b6U},  // 10^323
    {0x9e19db92b4e31ba9U, 0x6c07a2c26a8346d2U},  // 10^324
};

// (g * cp) / 2^128, rounded to odd: the lowest bit says whether anything was cut off. The power's
// own excess over 10^e stays below 2^-64 here, so only a larger remainder counts.
std::uint64_t roundToOdd(const Power& g, std::uint64_t cp) {
    // A 128-bit by 64-bit product done in two halves. The carry from the low half is added to the
    // high one, which cannot overflow: (2^64 - 1)^2 + (2^64 - 1) is below 2^128.
    const U128 low = static_cast<U128>(g.low) * cp;
    const U128 high = static_cast<U128>(g.high) * cp + (low >> 64);
    // Of the 192-bit product, the top 64 bits are the integer part of the quotient by 2^128, and
    // these 64 bits are the leading part of its fraction.
    const auto remainder = static_cast<std::uint64_t>(high);
    // The odd mark keeps later comparisons with even numbers right without the fraction: a true
    // 6.3 becomes 7 and still compares above 6, an exact 6 stays 6, and 7.5 becomes 7, still below
    // 8. A plain floor would make 6.3 look like an exact 6 and turn it into a false tie.
    return static_cast<std::uint64_t>(high >> 64) | (remainder > 1 ? 1 : 0);
}

// value = digits * 10^exponent
struct Decimal {
    // At most 17 digits when it comes from toDecimal, and possibly ending in zeros until
    // removeTrailingZeros has run.
    std::uint64_t digits;
    // The power of ten of the last digit: 1500 ends up as digits 15 and exponent 2, and 0.1 as
    // digits 1 and exponent -1.
    int exponent;
};

// The shortest decimal that reads back as c * 2^q (c > 0), the nearest of those when several are.
Decimal toDecimal(std::uint64_t c, int q, bool lowerBoundaryCloser) {
    // Reading rounds a tie to the even significand, so a decimal exactly on a bound of the
    // interval reads back as c when c is even and as the neighbour when c is odd. The bounds below
    // are closed or open accordingly.
    const bool even = (c & 1) == 0;
    const std::uint64_t cb = c << 2;  // in quarters of 2^q
    // The lower bound is halfway to the next smaller double: two quarters away as a rule, one
    // quarter when c is a bare power of two, because the doubles below are then spaced half as far
    // apart. For 1.0, cb is 2^54 and the bounds are 2^54 - 1 and 2^54 + 2.
    const std::uint64_t cbl = cb - 2 + (lowerBoundaryCloser ? 1 : 0);
    const std::uint64_t cbr = cb + 2;
    // 10^k is the largest power of ten not above the interval's width, which is 2^q, or 3/4 of
    // that with the closer bound. So a multiple of 10^k falls inside, while multiples of 10^(k+1)
    // are further apart than the interval is wide. For 0.1, q is -56 and k is -17.
    const int k = lowerBoundaryCloser ? floorLog10ThreeQuartersPow2(q) : floorLog10Pow2(q);
    // Chosen so that roundToOdd's division by 2^128 cancels the table's scaling and leaves 4 *
    // value / 10^k. It comes out between 1 and 4, so cbr << h stays far below 2^64. For 0.1 it is
    // -56 + 56 + 1 = 1.
    const int h = q + floorLog2Pow10(-k) + 1;
    // Multiplying by 10^-k stands in for a division by 10^k; -k is within the table's limits for
    // every q a double has.
    const Power& g = kPowersOfTen[-k - kMinPower];
    // The value and its rounding interval's bounds, in quarters of 10^k.
    const std::uint64_t vb = roundToOdd(g, cb << h);
    // For odd c the bound itself must not count, so it moves one step inwards, here and in the
    // upper bound. This changes the comparisons below just when a bound falls exactly on a
    // candidate: an inexact bound is odd already, and the candidates are multiples of 4.
    const std::uint64_t lower = roundToOdd(g, cbl << h) + (even ? 0 : 1);
    const std::uint64_t upper = roundToOdd(g, cbr << h) - (even ? 0 : 1);
    // The value in whole units of 10^k, rounded down, so it lies between s and s + 1. For
    // 0.30000000000000004 the value is about 30000000000000004.44 units and s is
    // 30000000000000004.
    const std::uint64_t s = vb >> 2;
    // A result one digit shorter is tried first. Below 10 the quotient sp would be 0 and could
    // offer zero as a candidate; the tiniest doubles get there, such as 5e-324 with s = 4.
    if (s >= 10) {
        // The interval is narrower than 10^(k+1): at most one multiple of it lies inside.
        const std::uint64_t sp = s / 10;
        // 40 * sp is ten times sp in quarters, the multiple of 10^(k+1) at or below the value; the
        // next line tests the one above. Each needs a single comparison, as the value lies between
        // them.
        const bool upInside = lower <= 40 * sp;
        const bool wpInside = 40 * sp + 40 <= upper;
        // When neither is inside, both flags are false and the full length is needed. For 0.1, s
        // is 10^16 and sp is 10^15; the lower multiple is inside, so the result is {10^15, -16},
        // which removeTrailingZeros later turns into {1, -1}.
        if (upInside != wpInside) return {sp + (wpInside ? 1 : 0), k + 1};
    }
    // The same test one digit finer, on s and s + 1. A lone candidate inside wins even if the
    // other is nearer, because the other would read back as a different double.
    const bool uInside = lower <= 4 * s;
    const bool wInside = 4 * s + 4 <= upper;
    if (uInside != wInside) return {s + (wInside ? 1 : 0), k};
    // With both inside, the nearer wins, and the midpoint between them is an even number of
    // quarters. For 0.30000000000000004 the scaled value, about 4 * s + 1.76, was rounded to the
    // odd 4 * s + 1, which is below the midpoint, so s stands.
    const std::uint64_t mid = 4 * s + 2;
    // Equality means an exact tie, since an inexact vb is odd and mid is even; the tie goes to the
    // even digit. With 5e-324, s is 4, mid is 18 and vb is 19, so the result is 5.
    const bool roundUp = vb > mid || (vb == mid && (s & 1) != 0);
    return {s + (roundUp ? 1 : 0), k};
}

// Two characters for each number from 00 to 99, so pair n starts at offset 2 * n: 42 is at offset
// 84.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The pair must be below 100. Exactly two characters are written, with no terminator, and the
// caller moves its own pointer.
void writePair(char* out, std::uint32_t pair) {
    std::memcpy(out, kDigitPairs + pair * 2, 2);
}

// Eight digits (leading zeros included) at once, each pair and each digit found in its own lane
// of one word: the halves of 10^4 in 32-bit lanes, their pairs in 16-bit lanes, their digits in
// bytes, which then lie in the word in the order they are written.
static_assert(std::endian::native == std::endian::little, "the digits' lanes are stored as bytes");

// The value must be below 10^8, or its upper part would no longer be a number of four digits.
// Eight characters are written whatever the value, so 42 gives 00000042; a caller that does not
// want the zeros has to skip them.
[[gnu::always_inline]] inline void writeEightDigits(char* out, std::uint32_t value) {
    // Keeps the seven bits that a quotient up to 99 needs in each 32-bit lane. The shift moves low
    // bits of the upper lane's product into the top of the lower lane, and this mask clears them.
    constexpr std::uint64_t kHundredsLanes = 0x0000007F0000007F;
    // The same for four 16-bit lanes, whose quotients are at most 9 and need four bits.
    constexpr std::uint64_t kTensLanes = 0x000F000F000F000F;
    constexpr std::uint64_t kZeros = 0x3030303030303030;  // '0' in every byte
    // The leading four digits go in the low lane because the low bytes come first in memory. For
    // 12345678 the lanes hold 1234 and, above it, 5678.
    std::uint64_t lanes = (value / 10000) | std::uint64_t{value % 10000} << 32;
    // x * 10486 >> 20 is x / 100 for x below 10^4, and x * 103 >> 10 is x / 10 below 100.
    std::uint64_t high = (lanes * 10486 >> 20) & kHundredsLanes;
    // Each lane keeps its hundreds and gets its remainder 16 bits higher: 1234 becomes 12 and 34.
    // No lane borrows from its neighbour, since high * 100 does not exceed the lane's own value.
    lanes = high | (lanes - high * 100) << 16;
    // Four lanes now hold two digits each, 12, 34, 56 and 78. The largest product, 99 * 103 =
    // 10197, fits 16 bits, so no lane spills into the next one before the shift.
    high = (lanes * 103 >> 10) & kTensLanes;
    // Splits 12 into the bytes 1 and 2, and the other lanes likewise, with the tens digit in the
    // lower byte so that it is written first.
    lanes = high | (lanes - high * 10) << 8;
    // Digits are at most 9, so adding to all eight bytes at once carries nothing from one byte
    // into the next.
    lanes += kZeros;
    // A copy, unlike a store through a cast pointer, makes no demand on the alignment of out.
    std::memcpy(out, &lanes, sizeof lanes);
}

// The digits of a shortest form: at most 17, so written as 17 with leading zeros, in three
// steps of fixed length.
constexpr int kDigitsWritten = 17;
// The size of one writeEightDigits block; a remainder by it fits 32 bits.
constexpr std::uint64_t kTenToThe8 = 100000000;
constexpr std::uint64_t kTenToThe16 = kTenToThe8 * kTenToThe8;

// The value must be below 10^17 so that the first quotient is one digit. toDecimal keeps to that:
// c below 2^53 scaled by less than 10, or c = 2^52 scaled by less than 13.4, is about 9 * 10^16 at
// most.
void writeSeventeenDigits(char* out, std::uint64_t value) {
    out[0] = static_cast<char>('0' + value / kTenToThe16);
    const std::uint64_t rest = value % kTenToThe16;
    // 30000000000000004 is written as 3, 00000000 and 00000004: zeros inside the number must
    // appear, which is why both blocks have a fixed length.
    writeEightDigits(out + 1, static_cast<std::uint32_t>(rest / kTenToThe8));
    writeEightDigits(out + 9, static_cast<std::uint32_t>(rest % kTenToThe8));
}

// Entry n is 10^n, the smallest number with n + 1 digits. The last one, 10^19, is the largest
// power of ten in 64 bits, and digitCount's guess for a 64-bit value is at most 19.
constexpr std::uint64_t kPowersOfTenBelow[] = {1,
                                               10,
                                               100,
                                               1000,
                                               10000,
                                               100000,
                                               1000000,
                                               10000000,
                                               kTenToThe8,
                                               kTenToThe8 * 10,
                                               kTenToThe8 * 100,
                                               kTenToThe8 * 1000,
                                               kTenToThe8 * 10000,
                                               kTenToThe8 * 100000,
                                               kTenToThe8 * 1000000,
                                               kTenToThe8 * 10000000,
                                               kTenToThe16,
                                               kTenToThe16 * 10,
                                               kTenToThe16 * 100,
                                               kTenToThe16 * 1000};

// A shortest form found one digit short of the full length often has many trailing zeros: they
// go eight, four, two and one at a time.
void removeTrailingZeros(Decimal& decimal) {
    // Leaves at once when there is no zero to remove, sparing the divisions below. The digits must
    // not be 0: zero divides evenly for ever in the loop, so writeShortest returns for zero before
    // it gets here.
    if (decimal.digits % 10 != 0) return;
    // After this loop fewer than eight zeros are left, which one step each of four, two and one
    // covers. The 10^15 found for 0.1 loses 8, 4, 2 and 1 zeros, and its exponent goes from -16 to
    // -1.
    while (decimal.digits % kTenToThe8 == 0) {
        decimal.digits /= kTenToThe8;
        // The exponent rises by the number of zeros removed, so digits * 10^exponent keeps its
        // value.
        decimal.exponent += 8;
    }
    if (decimal.digits % 10000 == 0) {
        decimal.digits /= 10000;
        decimal.exponent += 4;
    }
    if (decimal.digits % 100 == 0) {
        decimal.digits /= 100;
        decimal.exponent += 2;
    }
    if (decimal.digits % 10 == 0) {
        decimal.digits /= 10;
        decimal.exponent += 1;
    }
}

// How many decimal digits `value` (> 0) has: from its bit length, then one comparison.
int digitCount(std::uint64_t value) {
    const int bits = 64 - std::countl_zero(value);
    const int guess = (bits * 1233) >> 12;  // 1233 / 4096 is just above log10(2)
    // The guess is right or one too small. 999 and 1000 both have 10 bits and a guess of 3; the
    // comparison with 10^3 then gives 3 and 4. A value of 0 would yield 0 digits, hence the demand
    // for a positive one.
    return guess + (value >= kPowersOfTenBelow[guess] ? 1 : 0);
}

// Copies of a fixed length compile to a few moves; the caller's room takes what lies beyond.
constexpr std::size_t kCopyLength = 16;

// Writes the first digit, a point if more digits follow, then e, a sign and at least two exponent
// digits: the digits 15 with exponent -7 give 1.5e-07. Returns the end of the text, which has no
// terminator.
char* writeExponentForm(char* out, const char* digits, int count, int exponent) {
    *out++ = digits[0];
    // A single digit takes no point: 1e+05, not 1.e+05.
    if (count > 1) {
        *out++ = '.';
        // A count of at most 17 leaves at most 16 digits here, so the fixed length is enough. It
        // also means that out must be writable, and digits readable, for 16 characters even when a
        // single digit follows.
        std::memcpy(out, digits + 1, kCopyLength);
        // Moves past the real digits alone, so the e and the exponent start on top of the surplus.
        out += count - 1;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    // Taken as positive so that the quotient and remainder below are plain digits; the sign is
    // already written.
    const auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    // Exponents reach three digits: -324 for the smallest double writes 3 and then the pair 24.
    if (magnitude >= 100) {
        *out++ = static_cast<char>('0' + magnitude / 100);
        writePair(out, magnitude % 100);
        return out + 2;
    }
    // The pair table pads with a zero, so an exponent of 5 comes out as 05.
    writePair(out, magnitude);
    return out + 2;
}

// A whole number beyond its shortest digits is written with all of the double's own digits.
char* writeExactWhole(char* out, std::uint64_t c, int q) {
    // 2^60 has the shortest digits 1152921504606847 with exponent 3, but its own digits are
    // 1152921504606846976. The left shift fits 128 bits because the caller's length comparison
    // lets through at most 22 digits. The right shift drops nothing but zero bits, as the value is
    // whole.
    U128 whole = q >= 0 ? static_cast<U128>(c) << q : static_cast<U128>(c >> -q);
    // A 128-bit number has at most 39 decimal digits.
    char buffer[40];
    char* begin = buffer + sizeof buffer;
    // The remainders yield the last digit first, so the buffer is filled from its end backwards.
    // Testing after the division writes one digit at least.
    do {
        *--begin = static_cast<char>('0' + static_cast<int>(whole % 10));
        whole /= 10;
    } while (whole != 0);
    const auto size = static_cast<std::size_t>(buffer + sizeof buffer - begin);
    // The size can exceed kCopyLength, reaching 22, so this copy takes the true length.
    std::memcpy(out, begin, size);
    return out + size;
}

}  // namespace

// Writes the double at out, without a terminator, and returns the end together with a flag. The
// flag is true where the text is a plain run of digits after any sign, as for 0 or 1500, and false
// for a point, an exponent, an infinity or not a number. The fixed-length copies may touch bytes
// past the returned end, up to 33 after the sign, and out must have room for them.
Written writeShortest(char* out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    // Read from the bit and not by comparing with 0, so that -0.0 and a negative nan keep their
    // sign.
    const bool negative = (bits >> 63) != 0;
    const std::uint64_t fraction = bits & (kHiddenBit - 1);
    const int biased = static_cast<int>(bits >> kSignificandBits) & kExponentMask;
    if (biased == kExponentMask) {
        if (fraction != 0) {
            // Four bytes are copied in either case: for nan the fourth is the literal's
            // terminator, which the returned end leaves out.
            std::memcpy(out, negative ? "-nan" : "nan", 4);
            return {out + (negative ? 4 : 3), false};
        }
        std::memcpy(out, negative ? "-inf" : "inf", 4);
        // As with nan, the sign makes the difference between three and four characters.
        return {out + (negative ? 4 : 3), false};
    }
    // From here on the digits are those of the magnitude. The infinities and nan carry the sign in
    // their own text and have returned already.
    if (negative) *out++ = '-';
    // Zero has to leave before the steps below: toDecimal and digitCount expect a positive number,
    // and removeTrailingZeros would not end. -0.0 comes out as -0.
    if (biased == 0 && fraction == 0) {
        *out++ = '0';
        return {out, true};
    }
    // A biased exponent of 0 marks a subnormal, which has no hidden bit.
    const std::uint64_t c = biased == 0 ? fraction : fraction | kHiddenBit;
    // Subnormals share the scale of biased exponent 1, so both have q = -1074; using 0 would halve
    // them.
    const int q = (biased == 0 ? 1 : biased) - kExponentBias;

    Decimal decimal{};
    // True when q is from -52 to 0 and the lowest -q bits of c, those after the binary point, are
    // zero. The range is tested first because the shift by -q depends on it. 1500 has q = -42 and
    // c = 1500 * 2^42, so it yields {1500, 0} without the table of powers.
    if (q <= 0 && q > -kSignificandBits - 1 && (c & ((std::uint64_t{1} << -q) - 1)) == 0) {
        decimal = {c >> -q, 0};  // a whole number below 2^53: its own digits are the shortest
    } else {
        // A fraction of zero means that c is 2^52 and the doubles below lie closer together. The
        // smallest normal exponent is left out, as the subnormals under it have the same spacing.
        decimal = toDecimal(c, q, fraction == 0 && biased > 1);
    }
    // This has to come before the digits are counted, because the lengths compared below are those
    // of the trimmed form: {1500, 0} becomes {15, 2} and counts as two digits.
    removeTrailingZeros(decimal);

    // The digits are right-aligned to end just before index 17. The rest gives room to
    // fixed-length copies that start within the digits and run on: the furthest starts at index 16
    // and takes 17 bytes, which ends inside the 41.
    char buffer[kDigitsWritten + kCopyLength + 8];  // past the digits: copied, never read
    // A short value needs one block in place of three steps. The block ends at the same index as
    // the long form, so the search for the first digit serves both: 15 is stored as 00000015, with
    // its own digits at indexes 15 and 16.
    if (decimal.digits < kTenToThe8) {
        writeEightDigits(buffer + kDigitsWritten - 8, static_cast<std::uint32_t>(decimal.digits));
    } else {
        writeSeventeenDigits(buffer, decimal.digits);
    }
    const int count = digitCount(decimal.digits);
    // Steps back from the common end by the true digit count, which skips the leading zeros.
    const char* digits = buffer + kDigitsWritten - count;
    // 1500 as {15, 2} gives 4, 0.1 as {1, -1} gives 0, and 0.0015 as {15, -4} gives -2. Zero or
    // less means that the fixed form starts with 0 and a point.
    const int point = decimal.exponent + count;  // digits before the point
    // Exponent form has one digit before its point, so its exponent is one less: 0.0015 is
    // 1.5e-03.
    const int exponent = point - 1;
    // "e+dd"; a third exponent digit comes only where the fixed form is far longer anyway.
    const int exponentLength = count + (count > 1 ? 1 : 0) + 4;
    // Three layouts: a whole number takes point characters, a point among the digits adds one, and
    // below 1 a 0, the point and -point zeros stand in front. 1500 takes 4, 12.5 takes 4 and
    // 0.0015 takes 6.
    const int fixedLength = point >= count ? point : (point > 0 ? count + 1 : count - point + 2);
    // Equal lengths go to the fixed form: 10000 and 1e+04 both take five characters and 10000 is
    // written, while 100000 takes six and becomes 1e+05.
    if (fixedLength > exponentLength) {
        return {writeExponentForm(out, digits, count, exponent), false};
    }
    // Places are left between the last shortest digit and the units. Filling them with zeros could
    // give a number other than the double's exact value, so the digits are worked out again from c
    // and q.
    if (point > count) return {writeExactWhole(out, c, q), true};
    if (point > 0) {
        // Copies 17 characters, the most digits there can be, whatever the count.
        std::memcpy(out, digits, kCopyLength + 1);
        if (point == count) return {out + count, true};
        // This overwrites the first digit after the point, which is why the next copy reads from
        // digits again and not from out. For 12.5 the text 125 becomes 12 and a point, and the 5
        // is then placed behind it.
        out[point] = '.';
        // At most 16 digits follow, since at least one stands before the point.
        std::memcpy(out + point + 1, digits + point, kCopyLength);
        return {out + count + 1, false};
    }
    std::memcpy(out, "0.000", 5);  // the fixed form is chosen with at most three zeros
    // Keeps the 0, the point and -point zeros of the five characters just written: 0.0015 has
    // point = -2, so out moves by 4 to stand after 0.00, and the digits overwrite the rest.
    out += 2 - point;
    std::memcpy(out, digits, kCopyLength + 1);
    return {out + count, false};
}

namespace {

// Below 10^8, from the last pair back to the first.
char* writeBelowTenToThe8(char* out, std::uint32_t value) {
    // Knowing the end first lets the pairs be filled in from the right with nothing to move
    // afterwards. The value must not be 0, whose count of 0 would put its digit in front of out;
    // writeInteger handles 0 itself, and the quotients from writeUnsigned are at least 1.
    char* const end = out + digitCount(value);
    char* p = end;
    // 12345 writes 45, then 23, and leaves 1 for the single-digit branch; 1234 writes 34 and
    // leaves 12 for the pair.
    while (value >= 100) {
        p -= 2;
        writePair(p, value % 100);
        value /= 100;
    }
    if (value >= 10) {
        writePair(p - 2, value);
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    // The pointer p has moved back towards the start, so the end is the one fixed before the loop.
    return end;
}

// Larger values end in whole blocks of eight digits.
char* writeUnsigned(char* out, std::uint64_t value) {
    if (value < kTenToThe8) return writeBelowTenToThe8(out, static_cast<std::uint32_t>(value));
    // The higher digits go first and move out past themselves. Each level divides by 10^8, so a
    // 64-bit value needs at most two nested calls.
    out = writeUnsigned(out, value / kTenToThe8);
    // Leading zeros of the block belong to the number: 100000005 is 1 followed by 00000005.
    writeEightDigits(out, static_cast<std::uint32_t>(value % kTenToThe8));
    return out + 8;
}

}  // namespace

// Writes a minus sign if needed and then the magnitude, and returns the end without writing a
// terminator. Magnitudes below 100 take short paths that need no digit count; larger ones go to
// writeUnsigned.
char* writeInteger(char* out, std::int64_t value) {
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        // Negating in unsigned arithmetic covers the smallest value too: -2^63 has no positive
        // counterpart in 64 signed bits, while here it becomes 2^63.
        magnitude = 0 - magnitude;
    }
    // Most integers in an event are flags and small counts.
    if (magnitude < 10) {
        *out = static_cast<char>('0' + magnitude);
        return out + 1;
    }
    if (magnitude < 100) {
        // The magnitude is at least 10 here, so the pair has no leading zero.
        writePair(out, static_cast<std::uint32_t>(magnitude));
        return out + 2;
    }
    return writeUnsigned(out, magnitude);
}

namespace {

// Written in place when the room is ample, else beside it and copied if it fits.
template <std::size_t kRoom, typename Write>
std::to_chars_result bounded(char* first, char* last, Write write) {
    // last must not lie before first, or the difference would turn into a huge unsigned room.
    const auto room = static_cast<std::size_t>(last - first);
    // kRoom has to cover whatever write may touch, which for doubles is more than the text it
    // returns. With less room than that, writing in place could run past last even when the text
    // itself would fit.
    if (room >= kRoom) return {write(first), std::errc{}};
    char text[kRoom];
    const auto size = static_cast<std::size_t>(write(text) - text);
    // The caller's range is still untouched when this fails, and the result, last with
    // value_too_large, has the form std::to_chars uses.
    if (size > room) return {last, std::errc::value_too_large};
    // Copies the text alone, so surplus bytes from the fixed-length copies stay in the local
    // buffer.
    std::memcpy(first, text, size);
    return {first + size, std::errc{}};
}

}  // namespace

// Drops the flag that writeShortest returns, so 1.0 comes out as 1 and looks like an integer; a
// caller that must tell them apart needs writeShortest itself.
std::to_chars_result toChars(char* first, char* last, double value) {
    return bounded<kShortestRoom>(first, last,
                                  [value](char* out) { return writeShortest(out, value).end; });
}

// Kept apart from the double overload so that each digit of a large integer survives: above 2^53 a
// double cannot hold every integer.
std::to_chars_result toChars(char* first, char* last, std::int64_t value) {
    return bounded<kIntegerMaxLength>(first, last,
                                      [value](char* out) { return writeInteger(out, value); });
}

}  // namespace helper::number_text
