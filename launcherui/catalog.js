/*
 * 游戏目录。部署时整个替换本文件即可，页面只读取 window.LUMIQ_CATALOG。
 *
 * 每个游戏的字段：
 *   id          唯一标识，只用字母、数字、-、_（也用作安装目录名）
 *   name        显示名称
 *   tagline     一句话简介（可选）
 *   description 详细介绍（可选）
 *   tags        标签数组（可选）
 *   developer   开发商（可选）
 *   version     版本号（可选，如 1.2；已安装的版本不同时提供更新）
 *   minVersion  最低可玩版本（可选；已安装的版本更低时必须先更新）
 *   cover       封面图片，相对本页面的地址
 *   url         下载地址
 *   size        安装包大小，字节
 *   md5         安装包的 MD5（32 位十六进制；必须有，没有的条目会被忽略，不会安装）
 *   sha256      安装包的 SHA-256（可选，64 位十六进制；有则两个校验值都必须一致）
 *   installedSize 解压后的总大小上限，字节（可选；没有时为 size 的 20 倍）
 *   package     "zip"（解压安装）或 "installer"（运行安装程序）
 *   file        下载后的文件名（可选，默认取下载地址的最后一段）
 *   exe         zip：安装目录内要启动的程序（相对路径，用 \ 分隔）
 *               installer：安装完成后要启动的程序的完整路径（可选）
 *   params      启动参数（可选）
 *   installerParams  运行安装程序时的参数（可选，仅 installer）
 *   web         网页版地址，在游戏浏览器中打开（可选）
 */
window.LUMIQ_CATALOG = {
  games: [
    {
      id: 'starfall',
      name: '星落之境',
      tagline: '追逐坠落的星辰，揭开天空尽头的秘密',
      description: '在流星划过的夜空下，你将穿越七座浮空群岛，收集坠落的星辰碎片。开放世界探索、自由搭配的星术战斗与随季节变换的昼夜，让每一次出发都与众不同。',
      tags: ['开放世界', '角色扮演', '单人'],
      developer: '星穹工作室',
      version: '1.4.2',
      cover: 'img/covers/starfall.svg',
      url: 'https://cdn.lumiq.example/games/starfall/starfall-1.4.2.zip',
      size: 1879048192,
      md5: '6F1ED002AB5595859014EBF0951522D9',
      package: 'zip',
      exe: 'Starfall\\Starfall.exe',
      params: '-channel=lumiq'
    },
    {
      id: 'neon-district',
      name: '霓虹街区',
      tagline: '赛博都市中的高速街头竞速',
      description: '驾驶改装悬浮车穿梭于霓虹闪烁的高架与地下隧道，与全城车手争夺街区之王的称号。支持网页版即开即玩。',
      tags: ['竞速', '多人在线'],
      developer: 'Pulse Games',
      version: '2.0.7',
      cover: 'img/covers/neon.svg',
      url: 'https://cdn.lumiq.example/games/neon/neon-district-2.0.7.zip',
      size: 943718400,
      md5: '0C7E6A405862E402EB76A70F8A26FC73',
      package: 'zip',
      exe: 'NeonDistrict\\bin\\neon.exe',
      params: '-fullscreen',
      web: 'https://play.lumiq.example/neon-district/'
    },
    {
      id: 'abyssal-echo',
      name: '深海回响',
      tagline: '潜入无光之海，聆听远古的低语',
      description: '驾驶小型潜航器深入海沟，在发光生物与沉没遗迹之间寻找失落文明留下的回响。氛围解谜与生存探索相结合。',
      tags: ['冒险', '解谜'],
      developer: '蓝鲸互动',
      version: '0.9.5',
      cover: 'img/covers/abyss.svg',
      url: 'https://cdn.lumiq.example/games/abyss/abyssal-echo-setup.exe',
      size: 524288000,
      md5: '9B2D3F6E1C0A4B58A7E3D21F90C6B4A1',
      package: 'installer',
      installerParams: '/S'
    },
    {
      id: 'crimson-saga',
      name: '赤焰战纪',
      tagline: '烽火再起，王国的命运由你书写',
      description: '经典的王国策略战争游戏：招募英雄、经营城池、指挥千军，在赤色黄昏中与六大势力逐鹿天下。',
      tags: ['策略', '多人在线'],
      developer: '烈阳网络',
      version: '3.2.0',
      cover: 'img/covers/crimson.svg',
      url: 'https://cdn.lumiq.example/games/crimson/crimson-saga-3.2.0.zip',
      size: 2684354560,
      md5: '4A8B2C1D9E0F7A6B5C4D3E2F1A0B9C8D',
      package: 'zip',
      exe: 'CrimsonSaga\\CrimsonSaga.exe',
      params: '-server=cn1',
      web: 'https://play.lumiq.example/crimson-saga/'
    },
    {
      id: 'cloud-farm',
      name: '云端农场',
      tagline: '在云朵之上经营一座悠闲小农场',
      description: '播种、收获、饲养小动物，和好友互相串门。轻松治愈的休闲经营游戏，随时打开玩上几分钟。',
      tags: ['休闲', '模拟经营'],
      developer: '棉花糖工作室',
      version: '1.1.0',
      cover: 'img/covers/cloudfarm.svg',
      url: 'https://cdn.lumiq.example/games/cloudfarm/cloud-farm-1.1.0.zip',
      size: 209715200,
      md5: 'D3B07384D113EDEC49EAA6238AD5FF00',
      package: 'zip',
      exe: 'CloudFarm.exe',
      web: 'https://play.lumiq.example/cloud-farm/'
    },
    {
      id: 'mech-vanguard',
      name: '机甲先锋',
      tagline: '组装你的机甲，冲在战线最前方',
      description: '自由组装上百种部件，打造专属作战机甲。3v3 竞技对战与大型团队副本，考验配合与操作。',
      tags: ['射击', '竞技'],
      developer: 'Iron Forge',
      version: '5.0.1',
      cover: 'img/covers/mech.svg',
      url: 'https://cdn.lumiq.example/games/mech/mech-vanguard-5.0.1.zip',
      size: 3221225472,
      md5: 'E99A18C428CB38D5F260853678922E03',
      package: 'zip',
      exe: 'MechVanguard\\Vanguard.exe',
      params: '-lang=zh-CN'
    }
  ]
};
