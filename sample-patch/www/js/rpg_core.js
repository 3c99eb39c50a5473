//=============================================================================
// rpg_core.js v1.6.2
// Stand-in core script shipped with the translation patch.
// Only the image loading path is provided here.
//=============================================================================

var PatchImages = PatchImages || {};

// Images written by the patch as plain PNG files. They are read directly
// instead of their encrypted counterparts.
PatchImages.plainList = [
    "img/system/Window.png",
    "img/titles2/Command_0.png",
    "img/titles2/Command_1.png",
    "img/titles2/Command_2.png",
    "img/titles2/Command_3.png",
    "img/pictures/セーブボタン.png",
    "img/pictures/ロードボタン.png",
    "img/pictures/セーブ画面.png",
    "img/pictures/ロード画面.png",
    "img/pictures/セーブロード背景.png",
    "img/pictures/バックログ.png",
    "img/pictures/スキップ.png",
    "img/pictures/TIPS.png",
    "img/pictures/デバッグ1.png",
    "img/pictures/デバッグ2.png",
    "img/pictures/タイトル背景1.png",
    "img/pictures/タイトル背景2.png",
    "img/pictures/タイトル背景3.png",
    "img/pictures/はい.png",
    "img/pictures/いいえ.png",
    "img/pictures/体験版のお知らせ.png",
    "img/pictures/名前_アキラ.png",
    "img/pictures/名前_ミサキ.png",
    "img/pictures/名前_ハルカ.png",
    "img/pictures/名前_ソウタ.png",
    "img/pictures/名前_シオリ.png",
    "img/pictures/名前_先生.png",
    "img/pictures/名前_母.png",
    "img/pictures/1日目_朝.png",
    "img/pictures/1日目_昼.png",
    "img/pictures/1日目_夕.png",
    "img/pictures/1日目_夜.png",
    "img/pictures/1日目_深夜.png",
    "img/pictures/2日目_朝.png",
    "img/pictures/2日目_昼.png",
    "img/pictures/2日目_夕.png",
    "img/pictures/2日目_夜.png",
    "img/pictures/2日目_深夜.png",
    "img/pictures/3日目_朝.png",
    "img/pictures/3日目_昼.png",
    "img/pictures/3日目_夕.png",
    "img/pictures/3日目_夜.png",
    "img/pictures/3日目_深夜.png",
    "img/pictures/4日目_朝.png",
    "img/pictures/4日目_昼.png",
    "img/pictures/4日目_夕.png",
    "img/pictures/4日目_夜.png",
    "img/pictures/4日目_深夜.png",
    "img/pictures/5日目_朝.png",
    "img/pictures/5日目_昼.png",
    "img/pictures/5日目_夕.png",
    "img/pictures/5日目_夜.png",
    "img/pictures/5日目_深夜.png",
    "img/pictures/6日目_朝.png",
    "img/pictures/6日目_昼.png",
    "img/pictures/6日目_夕.png",
    "img/pictures/6日目_夜.png",
    "img/pictures/6日目_深夜.png",
    "img/pictures/7日目_朝.png",
    "img/pictures/7日目_昼.png",
    "img/pictures/7日目_夕.png",
    "img/pictures/7日目_夜.png",
    "img/pictures/7日目_深夜.png"
];

PatchImages.encryptedExtension = '.rpgmvp';

PatchImages._lookup = null;

PatchImages._buildLookup = function() {
    var table = {};
    for (var i = 0; i < this.plainList.length; i++) {
        table[this.plainList[i]] = true;
    }
    this._lookup = table;
};

PatchImages.normalize = function(path) {
    var text = String(path).replace(/\\/g, '/');
    try {
        text = decodeURIComponent(text);
    } catch (e) {
        // keep the raw text when it is not valid percent-encoding
    }
    var query = text.indexOf('?');
    if (query >= 0) {
        text = text.substring(0, query);
    }
    return text.replace(/^\.\//, '');
};

PatchImages.isPlain = function(path) {
    if (!this._lookup) {
        this._buildLookup();
    }
    return this._lookup[this.normalize(path)] === true;
};

PatchImages.resolve = function(path, hasEncryptedImages) {
    if (!hasEncryptedImages || this.isPlain(path)) {
        return path;
    }
    return path.replace(/\.png$/i, this.encryptedExtension);
};

PatchImages.load = function(path, hasEncryptedImages, onLoad, onError) {
    var url = this.resolve(path, hasEncryptedImages);
    var image = new Image();
    image.onload = function() {
        if (onLoad) onLoad(image, url);
    };
    image.onerror = function() {
        if (onError) onError(url);
    };
    image.src = url;
    return image;
};

if (typeof module !== 'undefined' && module.exports) {
    module.exports = PatchImages;
}
