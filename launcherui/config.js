/*
 * 启动器页面的配置。部署时可以整个替换本文件。
 *
 *   catalogueUrl    平台的游戏目录地址（返回 JSON，格式见 docs/catalogue.md）。页面在启动时和之后每隔
 *                   refreshMinutes 分钟读取一次，并附加 channel（cfg.ini 的渠道）和 version
 *                   （启动器版本）两个查询参数。留空则只使用随启动器安装的 catalog.js。
 *   refreshMinutes  刷新间隔，分钟。
 */
window.LUMIQ_CONFIG = {
  catalogueUrl: '',
  refreshMinutes: 30
};
